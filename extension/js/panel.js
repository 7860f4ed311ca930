// The panel: shows whether the companion answers, checked every few seconds
// and on the button.
(function () {
  'use strict';

  var nodeRequire = window.cep_node ? window.cep_node.require : typeof require === 'function' ? require : null;
  var status = document.getElementById('status');
  var text = document.getElementById('text');

  function show(linked, message) {
    status.className = linked ? 'linked' : 'unlinked';
    text.textContent = message;
  }

  function check() {
    if (!nodeRequire) {
      show(false, '无法检查：面板未启用 Node.js');
      return;
    }
    window.probeLink(nodeRequire('net'), {}, function (answered) {
      show(answered, answered ? '已连接：Vellara 正在运行' : '未连接：请先启动 Vellara');
    });
  }

  document.getElementById('refresh').addEventListener('click', check);
  check();
  setInterval(check, 3000);
})();
