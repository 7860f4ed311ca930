// addImage.jsx: inserts one result into the active document. Reads
// "GET_addimage" ("<file>,<x>,<y>,<width>,<height>"; the file name may hold
// ","), places the file as a new layer of that size at that place and posts
// "addImage" with "2000"; or a code: 1012 no open document, 1006 no active
// document, 1010 no input or the image could not be placed, 1005 the
// document has a layer of that image already, 1011 the script failed.
(function () {
    $.evalFile(new File($.fileName).parent.fsName + "/common.jsxinc");
    var KIND = "addImage";

    function hasLayerNamed(doc, name) {
        var layers = doc.layers;
        for (var i = 0; i < layers.length; i++) {
            if (layers[i].name == name) {
                return true;
            }
        }
        return false;
    }

    function insert() {
        var found = activeDocument();
        if (found.code) {
            return found.code;
        }
        var doc = found.doc;
        return inPixels(function () {
            var input = query("addimage");
            if (input === null) {
                return "1010";
            }
            var fields = input.split(",");
            var count = fields.length;
            if (count < 5) {
                return "1010";
            }
            var place = [];
            for (var i = count - 4; i < count; i++) {
                var value = Number(fields[i]);
                if (fields[i] == "" || isNaN(value)) {
                    return "1010";
                }
                place.push(value);
            }
            var file = new File(fields.slice(0, count - 4).join(","));
            if (!file.exists) {
                return "1010";
            }
            if (hasLayerNamed(doc, layerName(file))) {
                return "1005";
            }
            try {
                var layer = pasteImage(doc, file, false);
                fitTo(layer, place[0], place[1], place[2], place[3]);
            } catch (e) {
                return "1010";
            } finally {
                app.activeDocument = doc;
            }
            return "2000";
        });
    }

    var data;
    try {
        data = insert();
    } catch (e) {
        data = "1011";
    }
    post(KIND, data);
})();
