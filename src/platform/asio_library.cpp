// Asio's compiled part: its functions that are not templates (the scheduler,
// the reactor, socket and error-code operations) are compiled here once
// rather than inline in every source that includes Asio, which the build
// asks for with ASIO_SEPARATE_COMPILATION.
#include <asio/impl/src.hpp>
