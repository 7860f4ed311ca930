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
    var KIND = "placeImageAtMask";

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

    // The beginnings of the companion's answers when it holds nothing of a
    // kind or knows no such kind ("data type not found", "invalid data type";
    // escaped, so this file stays ASCII for the editor).
    var NOT_STORED = "\u8bf7\u6c42\u7684\u6570\u636e\u7c7b\u578b\u672a\u627e\u5230";
    var NO_KIND = "\u65e0\u6548\u7684\u6570\u636e\u7c7b\u578b";

    // The data the companion stores under kind, or null when it has none.
    function query(kind) {
        var reply = request("GET_" + kind);
        if (reply === null || reply.indexOf(NOT_STORED) == 0 || reply.indexOf(NO_KIND) == 0) {
            return null;
        }
        return reply;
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

    function layerName(file) {
        var name = file.displayName;
        var dot = name.lastIndexOf(".");
        return dot > 0 ? name.substring(0, dot) : name;
    }

    // Opens the image file, copies it whole and pastes it into doc as a new
    // layer named after the file; intoSelection masks it with the selection.
    function pasteImage(doc, file, intoSelection) {
        var image = app.open(file);
        try {
            image.selection.selectAll();
            image.selection.copy();
        } finally {
            image.close(SaveOptions.DONOTSAVECHANGES);
        }
        app.activeDocument = doc;
        var layer = doc.paste(intoSelection);
        layer.name = layerName(file);
        return layer;
    }

    // Scales a layer to width x height (when both are positive) and moves it
    // to (left, top).
    function fitTo(layer, left, top, width, height) {
        var box = pixels(layer.bounds);
        if (width > 0 && height > 0 && box[2] > box[0] && box[3] > box[1]) {
            layer.resize(width / (box[2] - box[0]) * 100, height / (box[3] - box[1]) * 100, AnchorPosition.TOPLEFT);
            box = pixels(layer.bounds);
        }
        layer.translate(left - box[0], top - box[1]);
    }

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
