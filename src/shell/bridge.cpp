/*
 * Turns each runtime message into one action. Drags go to the window, while bad messages and
 * clipboard copies are answered at once. Calls run through the runner and are answered later on
 * the window's thread. Every answer passes through resolve with the document count from when its
 * message arrived.
 */
#include "shell/bridge.h"

#include "shell/bridge_message.h"

namespace zuvo::shell {

using nlohmann::json;

Bridge::Bridge(const Registry& registry, Runner runner, CallNote note)
    : registry_(registry), runner_(std::move(runner)), note_(std::move(note)) {}

void Bridge::handle(std::string_view text) {
  BridgeMessage message = readBridgeMessage(text);
  switch (message.kind) {
    case BridgeMessage::Kind::ignore:
      return;
    case BridgeMessage::Kind::drag:
      startDrag();
      return;
    case BridgeMessage::Kind::bad:
      resolve(page_, message.id, fail(message.failure));
      return;
    case BridgeMessage::Kind::call:
      startCall(message.id, std::move(message.method), std::move(message.args));
      return;
    case BridgeMessage::Kind::clipboard: {
      Status copied = copyText(message.text);
      resolve(page_, message.id,
              copied ? Result<json>(json(nullptr)) : std::unexpected(copied.error()));
      return;
    }
  }
}

void Bridge::startCall(const json& id, std::string method, json args) {
  if (note_) note_("call " + method);
  // The task holds a shared pointer so the bridge outlives the work, which requires the bridge to
  // be owned by a shared_ptr. It copies page_ now because newPage may change it while the work
  // runs.
  bool started = runner_([self = shared_from_this(), page = page_, id, method = std::move(method),
                          args = std::move(args)] {
    Result<json> result = dispatch(self->registry_, method, args);
    if (self->note_) self->note_("done " + method + (result ? " ok" : " fail"));
    self->onWindowThread(
        [self, page, id, result = std::move(result)] { self->resolve(page, id, result); });
  });
  // When the runner refuses the work, the call is still answered, with the failure "closing".
  if (!started) resolve(page_, id, fail("closing"));
}

void Bridge::resolve(uint64_t page, const json& id, const Result<json>& result) {
  // Drops the answer when no view is attached or newPage has run since the call arrived. For
  // example, a call made while page_ was 3 and answered after a reload (page_ 4) reaches nobody.
  if (!attached() || page != page_) return;
  runScript("window.__zuvoNative&&window.__zuvoNative.resolve(" + scriptValue(id) +
            (result ? ",true," + scriptValue(*result)
                    : ",false," + scriptValue(json(result.error().message))) +
            ")");
}

void Bridge::emit(std::string_view name, const json& value) {
  std::string script = "window.__zuvoNative&&window.__zuvoNative.dispatch(" +
                       scriptValue(json(std::string(name))) + "," + scriptValue(value) + ")";
  onWindowThread([self = shared_from_this(), script = std::move(script)] {
    if (self->attached()) self->runScript(script);
  });
}

}  // namespace zuvo::shell
