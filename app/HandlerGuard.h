#pragma once

#include <exception>
#include <functional>

namespace nelvo::platform {
class ErrorDisplay;
}

namespace nelvo::app {

// Runs event handlers so that no exception reaches Qt's event loop, which
// cannot carry one. An exception that escapes the outermost handler is shown
// and the loop goes on; the rest of that handler is skipped. Handlers that
// run inside another (a reply raised while a tick sends its ping) let the
// exception pass to the outer one, which then stops as a whole.
class HandlerGuard {
public:
    explicit HandlerGuard(platform::ErrorDisplay& errors) : errors_(errors) {}

    // True when the handler returned normally.
    bool run(const std::function<void()>& handler);

private:
    platform::ErrorDisplay& errors_;
    int depth_ = 0;
};

} // namespace nelvo::app
