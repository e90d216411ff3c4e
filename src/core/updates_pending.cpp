// Launcher self-update and command-line publishing are not built yet: the start-up
// sequence carries on as if there were nothing to do.

#include "core/app.h"
#include "core/startup.h"

namespace zuvo {

CommandResult runCLI(const std::filesystem::path&, const std::vector<std::string>&) { return {}; }

bool startupUpdate(const std::filesystem::path&) { return false; }

void watchUpdates(App&) {}

Result<nlohmann::json> App::UpdateInfo() { return fail("ยังไม่รองรับการอัปเดตอัตโนมัติ"); }

Result<nlohmann::json> App::CheckForUpdate() { return fail("ยังไม่รองรับการอัปเดตอัตโนมัติ"); }

Status App::RestartToUpdate() { return fail("ยังไม่มีเวอร์ชันใหม่ที่โหลดไว้"); }

}  // namespace zuvo
