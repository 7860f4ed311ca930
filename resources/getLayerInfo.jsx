// getLayerInfo.jsx: tells the companion the size of the active layer before a
// redraw or erase. Posts "layerInfo" as "<layer name>;<width> px;<height> px".
// It never posts a code: without a document or an active layer it posts only
// the first field (why), and the mask export that follows reports the code.
(function () {
    var KIND = "layerInfo";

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

    function layerReport() {
        var found = activeDocument();
        if (found.code) {
            return "no document";
        }
        var layer = activeLayer(found.doc);
        if (!layer) {
            return "no active layer";
        }
        return inPixels(function () {
            var box = pixels(layer.bounds);
            // ";" separates the fields, so it cannot stand in the name.
            var name = String(layer.name).split(";").join(",");
            return name + ";" + (box[2] - box[0]) + " px;" + (box[3] - box[1]) + " px";
        });
    }

    var data;
    try {
        data = layerReport();
    } catch (e) {
        data = "script failed";
    }
    post(KIND, data);
})();
