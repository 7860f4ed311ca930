// getLayer.jsx: tells the companion where the selection of the active document lies
// (before a generation). Posts "selectionBounds": left, top, right and bottom in the ruler's unit,
// then the same four in pixels ("l,t,r,b,pl,pt,pr,pb"); or a code:
// 1012 no open document, 1006 no active document, 1001 the ruler is in
// percent, 1002 the ruler is in another unit than pixels, 1000 no selection,
// 1011 the script failed.
(function () {
    var KIND = "selectionBounds";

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

    function selectionReport() {
        var found = activeDocument();
        if (found.code) {
            return found.code;
        }
        // The first four numbers go back to the companion as a place in
        // document units; they must be whole pixels.
        var units = app.preferences.rulerUnits;
        if (units == Units.PERCENT) {
            return "1001";
        }
        if (units != Units.PIXELS) {
            return "1002";
        }
        var bounds = selectionBounds(found.doc);
        if (!bounds) {
            return "1000";
        }
        var fields = [];
        for (var i = 0; i < 4; i++) {
            fields.push(Math.round(bounds[i].value));
        }
        var inPx = pixels(bounds);
        for (var j = 0; j < 4; j++) {
            fields.push(inPx[j]);
        }
        return fields.join(",");
    }

    var data;
    try {
        data = selectionReport();
    } catch (e) {
        data = "1011";
    }
    post(KIND, data);
})();
