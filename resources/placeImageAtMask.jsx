// placeImageAtMask.jsx: places the images the companion saved after a redraw
// or erase (read with "GET_saveImagePath", paths joined by ";"): each becomes
// a new layer over the active layer's bounds, the layer the mask was exported
// from, masked by the selection so only the selected area changes. Posts
// "placeImageAtMask" with the index of each placed image from 0, in order; or
// a code: 1012 no open document, 1006 no active document, 1008 no active
// layer, 1004 the layer is empty, 1000 no selection, 1010 nothing to place or
// an image could not be placed (the images placed before it stay), 1011 the
// script failed.
(function () {
    $.evalFile(new File($.fileName).parent.fsName + "/common.jsxinc");
    var KIND = "placeImageAtMask";

    function placeAll() {
        var found = activeDocument();
        if (found.code) {
            return found.code;
        }
        var doc = found.doc;
        var layer = activeLayer(doc);
        if (!layer) {
            return "1008";
        }
        return inPixels(function () {
            // Every placed image lands over the layer the mask came from,
            // although each placement makes the new layer the active one.
            var target = pixels(layer.bounds);
            if (target[2] <= target[0] || target[3] <= target[1]) {
                return "1004";
            }
            if (!selectionBounds(doc)) {
                return "1000";
            }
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
                    var placedLayer = pasteImage(doc, file, true);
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
