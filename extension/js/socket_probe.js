// Asks the companion's message socket (127.0.0.1:9313) whether it answers.
// The question is a read-only query, so the companion's pages see nothing of
// it: any reply at all means the companion runs.
(function (root) {
  'use strict';

  function probeLink(net, options, done) {
    var host = options.host || '127.0.0.1';
    var port = options.port || 9313;
    var timeoutMs = options.timeoutMs || 2000;
    var finished = false;
    var reply = '';
    var socket = net.connect({ host: host, port: port });

    function finish(answered) {
      if (finished) return;
      finished = true;
      socket.destroy();
      done(answered, reply);
    }

    socket.setTimeout(timeoutMs, function () {
      finish(false);
    });
    socket.on('connect', function () {
      socket.write('GET_selectionBounds');
    });
    socket.on('data', function (chunk) {
      reply += chunk;
    });
    socket.on('end', function () {
      finish(reply.length > 0);
    });
    socket.on('error', function () {
      finish(false);
    });
  }

  if (typeof module === 'object' && module.exports) {
    module.exports = { probeLink: probeLink };
  } else {
    root.probeLink = probeLink;
  }
})(this);
