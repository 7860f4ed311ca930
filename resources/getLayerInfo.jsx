// getLayerInfo.jsx: tells the companion the size of the active layer before a
// redraw or erase. Posts "layerInfo" as "<layer name>;<width> px;<height> px".
// It never posts a code: without a document or an active layer it posts only
// the first field (why), and the mask export that follows reports the code.
(function () {
    $.evalFile(new File($.fileName).parent.fsName + "/common.jsxinc");
    var KIND = "layerInfo";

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
