// getLayer.jsx: tells the companion where the selection of the active document lies
// (before a generation). Posts "selectionBounds": left, top, right and bottom in the ruler's unit,
// then the same four in pixels ("l,t,r,b,pl,pt,pr,pb"); or a code:
// 1012 no open document, 1006 no active document, 1001 the ruler is in
// percent, 1002 the ruler is in another unit than pixels, 1000 no selection,
// 1011 the script failed.
(function () {
    $.evalFile(new File($.fileName).parent.fsName + "/common.jsxinc");
    var KIND = "selectionBounds";

    var data;
    try {
        data = selectionReport();
    } catch (e) {
        data = "1011";
    }
    post(KIND, data);
})();
