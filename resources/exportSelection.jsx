// exportSelection.jsx: exports what the user sees in the selection (all
// visible layers) as a control image. Writes a PNG file of the selection's
// size to the temporary folder and posts "exportSelection" with its path; or a
// code: 1012 no open document, 1006 no active document, 1000 no selection,
// 1004 nothing visible in the selection, 1007 the export failed, 1011 the
// script failed.
(function () {
    $.evalFile(new File($.fileName).parent.fsName + "/common.jsxinc");
    var KIND = "exportSelection";

    function exportFile() {
        var found = activeDocument();
        if (found.code) {
            return found.code;
        }
        var doc = found.doc;
        return inPixels(function () {
            var bounds = selectionBounds(doc);
            if (!bounds) {
                return "1000";
            }
            var area = pixels(bounds);
            try {
                doc.selection.copy(true);
            } catch (e) {
                // Nothing visible in the selected area.
                return "1004";
            }
            var file = tempFile("selection");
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
