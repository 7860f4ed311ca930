// exportMask.jsx: exports the selection on the active layer for a redraw or
// erase. Writes two PNG files the size of the active layer to the temporary
// folder: the mask (the selection white on black) and the layer's own pixels,
// and posts "exportMask" as "<mask file>;<layer file>"; or a code: 1012 no
// open document, 1006 no active document, 1008 no active layer, 1000 no
// selection, 1004 the layer is empty, 1003 the selection reaches outside the
// layer, 1007 the export failed, 1011 the script failed.
(function () {
    var KIND = "exportMask";

    // One request per connection to the companion's message socket. The reply
    // is read before the connection closes, so the companion has handled a
    // post before anyone asks for it.
    var LINK_ADDRESS = "127.0.0.1:9313";

    // JSON string literal; everything outside printable ASCII is written as
    // \u escapes, so the request is plain ASCII whatever the socket's encoding.
    function jsonString(text) {
        var out = "\"";
        for (var i = 0; i < text.length; i++) {
            var ch = text.charAt(i);
            var code = text.charCodeAt(i);
            if (ch == "\"" || ch == "\\") {
                out += "\\" + ch;
            } else if (code < 32 || code > 126) {
                var hex = code.toString(16);
                while (hex.length < 4) {
                    hex = "0" + hex;
                }
                out += "\\u" + hex;
            } else {
                out += ch;
            }
        }
        return out + "\"";
    }

    // Sends one request and gives the reply, or null when the companion does
    // not answer.
    function request(text) {
        var socket = new Socket();
        socket.timeout = 5;
        if (!socket.open(LINK_ADDRESS, "UTF-8")) {
            return null;
        }
        var reply = null;
        try {
            if (socket.write(text)) {
                reply = socket.read(999999);
            }
        } finally {
            socket.close();
        }
        return reply;
    }

    function post(kind, data) {
        request("{\"type_\":" + jsonString(kind) + ",\"data\":" + jsonString(String(data)) + "}");
    }

    // The active document, or the code that tells why there is none.
    function activeDocument() {
        if (app.documents.length == 0) {
            return { code: "1012" };
        }
        try {
            return { doc: app.activeDocument };
        } catch (e) {
            return { code: "1006" };
        }
    }

    function activeLayer(doc) {
        try {
            return doc.activeLayer || null;
        } catch (e) {
            return null;
        }
    }

    // Reading the bounds of a document without a selection fails.
    function selectionBounds(doc) {
        try {
            return doc.selection.bounds;
        } catch (e) {
            return null;
        }
    }

    // Four bounds (unit values) as whole pixels.
    function pixels(bounds) {
        var out = [];
        for (var i = 0; i < 4; i++) {
            out.push(Math.round(bounds[i].as("px")));
        }
        return out;
    }

    // Runs body with the ruler in pixels and without dialogs, and gives the
    // user's settings back afterwards.
    function inPixels(body) {
        var units = app.preferences.rulerUnits;
        var dialogs = app.displayDialogs;
        app.preferences.rulerUnits = Units.PIXELS;
        app.displayDialogs = DialogModes.NO;
        try {
            return body();
        } finally {
            app.preferences.rulerUnits = units;
            app.displayDialogs = dialogs;
        }
    }

    // A new file in the system's temporary folder; the name stays ASCII so
    // every reader of the path finds it.
    function tempFile(what) {
        var stamp = new Date().getTime() + "_" + Math.floor(Math.random() * 100000);
        return new File(Folder.temp.fsName + "/vellara_" + what + "_" + stamp + ".png");
    }

    function savePng(doc, file) {
        doc.saveAs(file, new PNGSaveOptions(), true, Extension.LOWERCASE);
    }

    // Moves a layer so that its bounds start at (left, top).
    function moveTo(layer, left, top) {
        var box = pixels(layer.bounds);
        layer.translate(left - box[0], top - box[1]);
    }

    function colour(red, green, blue) {
        var c = new SolidColor();
        c.rgb.red = red;
        c.rgb.green = green;
        c.rgb.blue = blue;
        return c;
    }

    // The layer's pixels, moved to the corner of a document the layer's size.
    function exportLayer(doc, layer, box, file) {
        var out = app.documents.add(box[2] - box[0], box[3] - box[1], doc.resolution, "vellara-layer",
            NewDocumentMode.RGB, DocumentFill.TRANSPARENT);
        try {
            app.activeDocument = doc;
            var copy = layer.duplicate(out, ElementPlacement.PLACEATBEGINNING);
            app.activeDocument = out;
            moveTo(copy, 0, 0);
            savePng(out, file);
        } finally {
            out.close(SaveOptions.DONOTSAVECHANGES);
        }
    }

    // The selection's own shape filled white on a passing layer of doc, carried
    // over a black document the layer's size.
    function exportShape(doc, layer, box, area, file) {
        var out = app.documents.add(box[2] - box[0], box[3] - box[1], doc.resolution, "vellara-mask",
            NewDocumentMode.RGB, DocumentFill.TRANSPARENT);
        try {
            out.selection.selectAll();
            out.selection.fill(colour(0, 0, 0));
            out.selection.deselect();
            app.activeDocument = doc;
            var shape = doc.artLayers.add();
            var copy;
            try {
                doc.selection.fill(colour(255, 255, 255));
                copy = shape.duplicate(out, ElementPlacement.PLACEATBEGINNING);
            } finally {
                shape.remove();
                doc.activeLayer = layer;
            }
            app.activeDocument = out;
            moveTo(copy, area[0] - box[0], area[1] - box[1]);
            out.flatten();
            savePng(out, file);
        } finally {
            out.close(SaveOptions.DONOTSAVECHANGES);
        }
    }

    function exportFiles() {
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
            var bounds = selectionBounds(doc);
            if (!bounds) {
                return "1000";
            }
            var area = pixels(bounds);
            var box = pixels(layer.bounds);
            if (box[2] <= box[0] || box[3] <= box[1]) {
                return "1004";
            }
            if (area[0] < box[0] || area[1] < box[1] || area[2] > box[2] || area[3] > box[3]) {
                return "1003";
            }
            var maskFile = tempFile("mask");
            var layerFile = tempFile("layer");
            try {
                exportLayer(doc, layer, box, layerFile);
                exportShape(doc, layer, box, area, maskFile);
            } catch (e) {
                return "1007";
            } finally {
                app.activeDocument = doc;
            }
            if (!maskFile.exists || !layerFile.exists) {
                return "1007";
            }
            return maskFile.fsName + ";" + layerFile.fsName;
        });
    }

    var data;
    try {
        data = exportFiles();
    } catch (e) {
        data = "1011";
    }
    post(KIND, data);
})();
