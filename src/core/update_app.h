#pragma once
// The App's launcher-update methods as functions of an App and an Updater, so tests can
// point the Updater at their own server, version and key.

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/updater.h"

namespace zuvo {

class App;

// One check with its download, under the "_update" busy key; stores the result in
// app.update and emits "update" when something newer was found.
Result<nlohmann::json> checkForUpdate(App& app, const Updater& updater);
// Applies the staged update, starts the new program and asks the window to close.
Status restartToUpdate(App& app, const Updater& updater);

}  // namespace zuvo
