// exportSelectionBak.jsx: exports the selection of the active layer alone as
// the source image. Writes a PNG file of the selection's size to the temporary
// folder and posts "exportSelectionBak" with its path; or a code: 1012 no open
// document, 1006 no active document, 1008 no active layer, 1000 no selection,
// 1004 the layer has no pixels in the selection, 1007 the export failed, 1011
// the script failed.
(function () {
    var KIND = "exportSelectionBak";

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

    // The copied pixels pasted into a document of the selection's size.
    function pasteToFile(doc, area, file) {
        var out = app.documents.add(area[2] - area[0], area[3] - area[1], doc.resolution, "vellara-selection",
            NewDocumentMode.RGB, DocumentFill.TRANSPARENT);
        try {
            out.paste();
            savePng(out, file);
        } finally {
            out.close(SaveOptions.DONOTSAVECHANGES);
        }
    }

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
