/*
 * Builds the table that maps the pages' method names to handlers, and runs one call through it.
 * Each handler, made by method from an App member pointer, checks that the JSON argument array has
 * the right length and converts each element to the member's parameter type. It then calls the
 * member on the captured App and turns the return value into JSON or a failure. The handlers hold
 * the App by reference, so the App must outlive the registry.
 */
#include "core/bindings.h"

#include <tuple>
#include <type_traits>

#include "base/json_members.h"
#include "core/app.h"

namespace zuvo {

namespace {

using nlohmann::json;

// Argument conversion: strict, so a page passing the wrong type gets a clear failure.
template <class T>
Result<T> argument(const json& value, size_t index) {
  // Positions are counted from 1 in messages: index 0 fails as "argument 1: want string".
  auto bad = [&](std::string_view want) {
    return fail("argument " + std::to_string(index + 1) + ": want " + std::string(want));
  };
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return bad("string");
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    // No conversion happens here: 2.0 or "2" fails, and only a JSON integer passes.
    if (!value.is_number_integer()) return bad("integer");
    return value.get<int64_t>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return bad("boolean");
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, json>) {
    // A json parameter receives the value exactly as given, with no check.
    return value;
  } else {
    static_assert(sizeof(T) == 0, "unsupported argument type");
  }
}

// Result conversion: a record by its keys, a map as an object, raw JSON as the value it holds.
template <class T>
Result<json> toJson(T&& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, RawJson>) {
    // An empty RawJson means no value and becomes JSON null rather than a parse failure.
    if (value.text.empty()) return json(nullptr);
    json parsed = parseOutsideJson(value.text);
    if (parsed.is_discarded()) return fail("bad json from native side");
    return parsed;
  } else {
    return json(std::forward<T>(value));
  }
}

template <class R>
Result<json> resultToJson(R&& result) {
  using V = std::decay_t<R>;
  // There are three return shapes. A void return gives null. Anything with has_value() and
  // error(), such as Result or Status, passes its failure on unchanged and converts its value
  // (null for Status). Any other value goes through toJson.
  if constexpr (std::is_void_v<V>) {
    return json(nullptr);
  } else if constexpr (requires {
                         result.has_value();
                         result.error();
                       }) {
    if (!result) return std::unexpected(result.error());
    if constexpr (std::is_void_v<typename V::value_type>) {
      return json(nullptr);
    } else {
      return toJson(std::move(*result));
    }
  } else {
    return toJson(std::forward<R>(result));
  }
}

template <class Ret, class... Args>
Handler method(App& app, Ret (App::*member)(Args...)) {
  return [&app, member](const json& args) -> Result<json> {
    if (!args.is_array() || args.size() != sizeof...(Args)) {
      return fail("want " + std::to_string(sizeof...(Args)) + " arguments");
    }
    using Tuple = std::tuple<std::decay_t<Args>...>;
    // Every parameter type must be default-constructible, because the tuple is filled slot by slot
    // after it is made.
    Tuple values;
    std::optional<Error> error;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (([&] {
         // After one argument fails the rest are skipped, so the error names the first bad one;
         // e.g. SetDownloadSettings with [2, "0"] fails with "argument 2: want integer".
         if (error) return;
         auto converted = argument<std::tuple_element_t<I, Tuple>>(args[I], I);
         if (!converted) {
           error = converted.error();
         } else {
           std::get<I>(values) = std::move(*converted);
         }
       }()),
       ...);
    }
    (std::index_sequence_for<Args...>{});
    if (error) return std::unexpected(*error);
    if constexpr (std::is_void_v<Ret>) {
      // Arguments are passed as lvalues taken from the tuple, which suits by-value and
      // const-reference parameters.
      std::apply([&](auto&... arguments) { (app.*member)(arguments...); }, values);
      return json(nullptr);
    } else {
      return resultToJson(
          std::apply([&](auto&... arguments) { return (app.*member)(arguments...); }, values));
    }
  };
}

}  // namespace

Registry bindApp(App& app) {
  return {
      {"Info", method(app, &App::Info)},
      {"Request", method(app, &App::Request)},
      {"Me", method(app, &App::Me)},
      {"OfflineLibrary", method(app, &App::OfflineLibrary)},
      {"Login", method(app, &App::Login)},
      {"Register", method(app, &App::Register)},
      {"Logout", method(app, &App::Logout)},
      {"GoogleLogin", method(app, &App::GoogleLogin)},
      {"CancelGoogleLogin", method(app, &App::CancelGoogleLogin)},
      {"OpenURL", method(app, &App::OpenURL)},
      {"PickImage", method(app, &App::PickImage)},
      {"SlipImage", method(app, &App::SlipImage)},
      {"Install", method(app, &App::Install)},
      {"PauseInstall", method(app, &App::PauseInstall)},
      {"PausedInstalls", method(app, &App::PausedInstalls)},
      {"Downloads", method(app, &App::Downloads)},
      {"MoveDownloadToTop", method(app, &App::MoveDownloadToTop)},
      {"CancelDownload", method(app, &App::CancelDownload)},
      {"SetDownloadSettings", method(app, &App::SetDownloadSettings)},
      {"NotifyInstalled", method(app, &App::NotifyInstalled)},
      {"Installed", method(app, &App::Installed)},
      {"InstalledSize", method(app, &App::InstalledSize)},
      {"Uninstall", method(app, &App::Uninstall)},
      {"VerifyGame", method(app, &App::VerifyGame)},
      {"Play", method(app, &App::Play)},
      {"PlayTimes", method(app, &App::PlayTimes)},
      {"GamesFolder", method(app, &App::GamesFolder)},
      {"SetGamesFolder", method(app, &App::SetGamesFolder)},
      {"MoveGame", method(app, &App::MoveGame)},
      {"OpenGameFolder", method(app, &App::OpenGameFolder)},
      {"OwnFiles", method(app, &App::OwnFiles)},
      {"UninstallKeepingOwnFiles", method(app, &App::UninstallKeepingOwnFiles)},
      {"PickBuild", method(app, &App::PickBuild)},
      {"UploadBuild", method(app, &App::UploadBuild)},
      {"UpdateInfo", method(app, &App::UpdateInfo)},
      {"CheckForUpdate", method(app, &App::CheckForUpdate)},
      {"RestartToUpdate", method(app, &App::RestartToUpdate)},
      {"ReleaseKeyReady", method(app, &App::ReleaseKeyReady)},
      {"ImportReleaseKey", method(app, &App::ImportReleaseKey)},
      {"PickLauncherBuild", method(app, &App::PickLauncherBuild)},
      {"PublishLauncher", method(app, &App::PublishLauncher)},
  };
}

Result<json> dispatch(const Registry& registry, std::string_view name, const json& args) {
  auto found = registry.find(name);
  if (found == registry.end()) return fail("unknown method " + std::string(name));
  // Only std::exception is caught; a handler that throws one gives "internal error: " followed by
  // its what() text.
  try {
    return found->second(args);
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + e.what());
  }
}

}  // namespace zuvo
