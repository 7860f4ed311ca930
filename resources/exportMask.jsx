// exportMask.jsx: exports the selection on the active layer for a redraw or
// erase. Writes two PNG files the size of the active layer to the temporary
// folder: the mask (the selection white on black) and the layer's own pixels,
// and posts "exportMask" as "<mask file>;<layer file>"; or a code: 1012 no
// open document, 1006 no active document, 1008 no active layer, 1000 no
// selection, 1004 the layer is empty, 1003 the selection reaches outside the
// layer, 1007 the export failed, 1011 the script failed.
(function () {
    $.evalFile(new File($.fileName).parent.fsName + "/common.jsxinc");
    var KIND = "exportMask";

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
