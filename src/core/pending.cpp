// Bound methods whose work is still being built; each fails plainly until then.

#include "core/app.h"

namespace zuvo {

namespace {
std::unexpected<Error> notYet() { return fail("not available yet"); }
}  // namespace

Result<std::string> App::PickImage() { return notYet(); }
Result<std::string> App::SlipImage(int64_t) { return notYet(); }


}  // namespace zuvo
