// exportSelectionBak.jsx: exports the selection of the active layer alone as
// the source image. Writes a PNG file of the selection's size to the temporary
// folder and posts "exportSelectionBak" with its path; or a code: 1012 no open
// document, 1006 no active document, 1008 no active layer, 1000 no selection,
// 1004 the layer has no pixels in the selection, 1007 the export failed, 1011
// the script failed.
(function () {
    $.evalFile(new File($.fileName).parent.fsName + "/common.jsxinc");
    var KIND = "exportSelectionBak";

    function exportFile() {
        var found = activeDocument();
        if (found.code) {
            return found.code;
        }
        var doc = found.doc;
        if (!activeLayer(doc)) {
            return "1008";
        }
        return inPixels(function () {
            var bounds = selectionBounds(doc);
            if (!bounds) {
                return "1000";
            }
            var area = pixels(bounds);
            try {
                doc.selection.copy(false);
            } catch (e) {
                // Nothing visible in the selected area.
                return "1004";
            }
            var file = tempFile("source");
            try {
                pasteToFile(doc, area, file);
            } catch (e) {
                return "1007";
            } finally {
                app.activeDocument = doc;
            }
            if (!file.exists) {
                return "1007";
            }
            return file.fsName;
        });
    }

    var data;
    try {
        data = exportFile();
    } catch (e) {
        data = "1011";
    }
    post(KIND, data);
})();
