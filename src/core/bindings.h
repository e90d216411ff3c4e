#pragma once
// The bridge's native side: a registry from method name to a handler that takes the JSON
// argument list and returns a JSON value or a failure. Both shells use the same registry.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"

namespace zuvo {

class App;

using Handler = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;
using Registry = std::map<std::string, Handler, std::less<>>;

// Every exported App method, by its name.
Registry bindApp(App& app);

// Runs one call: unknown methods and bad arguments fail with short English texts; nothing
// thrown escapes.
Result<nlohmann::json> dispatch(const Registry& registry, std::string_view method,
                                const nlohmann::json& args);

}  // namespace zuvo
