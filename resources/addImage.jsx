// addImage.jsx: inserts one result into the active document. Reads
// "GET_addimage" ("<file>,<x>,<y>,<width>,<height>"; the file name may hold
// ","), places the file as a new layer of that size at that place and posts
// "addImage" with "2000"; or a code: 1012 no open document, 1006 no active
// document, 1010 no input or the image could not be placed, 1005 the
// document has a layer of that image already, 1011 the script failed.
(function () {
    var KIND = "addImage";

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
