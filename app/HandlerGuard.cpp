/*
 * Tracks nesting depth so that only the outermost run catches an exception, shows it through
 * ErrorDisplay and returns false. Nested runs call the handler bare, so an exception unwinds to
 * the outermost run. DepthScope restores the depth even during that unwinding.
 */
#include "app/HandlerGuard.h"

#include "platform/widgets/ErrorDisplay.h"

namespace nelvo::app {

namespace {

class DepthScope {
public:
    explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& depth_;
};

} // namespace

bool HandlerGuard::run(const std::function<void()>& handler)
{
    if (depth_ > 0) {
        DepthScope scope(depth_);
        handler();
        return true;
    }
    try {
        DepthScope scope(depth_);
        handler();
        return true;
    } catch (const std::exception& error) {
        errors_.showException(error);
    } catch (...) {
        errors_.showUnknownException();
    }
    return false;
}

} // namespace nelvo::app
