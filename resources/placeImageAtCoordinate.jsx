// placeImageAtCoordinate.jsx: places the images the companion saved (read
// with "GET_saveImagePath", paths joined by ";") into the active document,
// each as a new layer scaled to the selection's bounds. Posts
// "placeImageAtCoordinate" with the index of each placed image from 0, in
// order; or a code: 1012 no open document, 1006 no active document, 1000 no
// selection, 1010 nothing to place or an image could not be placed (the
// images placed before it stay), 1011 the script failed.
(function () {
    $.evalFile(new File($.fileName).parent.fsName + "/common.jsxinc");
    var KIND = "placeImageAtCoordinate";

    function placeAll() {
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
            var target = pixels(bounds);
            var listing = query("saveImagePath");
            if (listing === null) {
                return "1010";
            }
            var paths = listing.split(";");
            var placed = 0;
            for (var i = 0; i < paths.length; i++) {
                if (paths[i] == "") {
                    continue;
                }
                var file = new File(paths[i]);
                if (!file.exists) {
                    return "1010";
                }
                try {
                    var placedLayer = pasteImage(doc, file, false);
                    fitTo(placedLayer, target[0], target[1], target[2] - target[0], target[3] - target[1]);
                } catch (e) {
                    return "1010";
                } finally {
                    app.activeDocument = doc;
                }
                post(KIND, String(placed));
                placed++;
            }
            return placed > 0 ? null : "1010";
        });
    }

    var code;
    try {
        code = placeAll();
    } catch (e) {
        code = "1011";
    }
    if (code !== null) {
        post(KIND, code);
    }
})();
