// One running launcher per user on Windows: a mutex and a named pipe, both named for the
// user's security id, in the session's own namespace.

#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/second_start.h"
#include "platform/single_instance.h"
#include "platform/system/windows_support.h"

namespace zuvo::platform {

namespace {

constexpr DWORD kMessageLimit = kSecondStartLimit;
constexpr DWORD kAnswerTimeoutMs = kSecondStartWait.count();

std::unexpected<Error> windowsFailure(std::string_view what, DWORD code = GetLastError()) {
  return fail(std::string(what) + ": " + windowsErrorText(code));
}

Result<std::wstring> userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return windowsFailure("token");
  UniqueObject owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return windowsFailure("token user");
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return windowsFailure("user id");
  }
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// Waits for an overlapped operation on `handle`; false on time-out or failure (the
// operation is cancelled then).
bool finish(HANDLE handle, OVERLAPPED& operation, DWORD timeoutMs, DWORD* moved,
            HANDLE stop = nullptr) {
  HANDLE waits[2] = {operation.hEvent, stop};
  DWORD count = stop ? 2 : 1;
  DWORD woke = WaitForMultipleObjects(count, waits, FALSE, timeoutMs);
  if (woke != WAIT_OBJECT_0) {
    CancelIo(handle);
    GetOverlappedResult(handle, &operation, moved, TRUE);
    return false;
  }
  return GetOverlappedResult(handle, &operation, moved, FALSE) != 0;
}

// Gives the running copy this start's arguments; succeeds once it has answered.
Status handOver(const std::wstring& pipeName, const std::vector<std::string>& args) {
  // Identification only: whoever holds the pipe's name can learn who connected, but can't act
  // as this user.
  UniqueHandle pipe(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                nullptr));
  if (!pipe.valid()) {
    DWORD code = GetLastError();
    if (code == ERROR_PIPE_BUSY) WaitNamedPipeW(pipeName.c_str(), 1000);
    return windowsFailure("connect", code);
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  // This start came from the person, so it may bring a window forward: let the running copy
  // do so (Windows refuses SetForegroundWindow to a process in the background otherwise).
  if (ULONG running = 0; GetNamedPipeServerProcessId(pipe.get(), &running))
    AllowSetForegroundWindow(running);
  std::string text = writeSecondStart(args);
  DWORD written = 0;
  if (!WriteFile(pipe.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return windowsFailure("write");
  }
  char reply[16];
  DWORD got = 0;
  if (!ReadFile(pipe.get(), reply, sizeof reply, &got, nullptr)) return windowsFailure("read");
  if (std::string_view(reply, got) != kSecondStartAnswer) return fail("unexpected answer");
  return {};
}

}  // namespace

struct SingleInstance::State {
  UniqueObject mutex;
  std::wstring sid;
  UniqueObject stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::wstring pipeName;
  SecondStart secondStart;
  std::thread listener;

  void serve();
  void answer(HANDLE pipe);
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(
    std::string_view id, const std::vector<std::string>& args) {
  TRY_ASSIGN(std::wstring sid, userSid());
  std::wstring name = wideFromUtf8(id) + L"-" + sid;
  std::wstring pipeName = L"\\\\.\\pipe\\" + name;
  HandOverPatience patience;
  for (;;) {
    UniqueObject mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
    if (!mutex.valid()) return windowsFailure("instance mutex");
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      auto state = std::make_unique<State>();
      state->mutex = std::move(mutex);
      state->pipeName = pipeName;
      state->sid = sid;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
    }
    mutex.reset();
    // Another copy runs; it may still be between the mutex and its pipe, or just ending.
    if (auto claimed = patience.after(handOver(pipeName, args))) {
      if (!*claimed) return std::unexpected(claimed->error());
      return std::unique_ptr<SingleInstance>();
    }
  }
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
  if (state_->listener.joinable()) {
    SetEvent(state_->stop.get());
    state_->listener.join();
  }
}

void SingleInstance::listen(SecondStart secondStart) {
  state_->secondStart = std::move(secondStart);
  state_->listener = std::thread([state = state_.get()] { state->serve(); });
}

void SingleInstance::State::serve() {
  // Only this user may open the pipe, whatever the default security of the session.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return;
  }
  std::unique_ptr<void, decltype(&LocalFree)> ownedDescriptor(descriptor, LocalFree);
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  UniqueObject connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (;;) {
    // One instance at a time, and only while no one else holds the name (a program that made
    // the pipe first would hear the next start's arguments). Remote clients refused.
    UniqueHandle pipe(CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, kMessageLimit, 0, &security));
    if (!pipe.valid()) return;
    OVERLAPPED operation{};
    operation.hEvent = connected.get();
    ResetEvent(connected.get());
    DWORD ignored = 0;
    bool ready = ConnectNamedPipe(pipe.get(), &operation) != 0;
    if (!ready) {
      DWORD code = GetLastError();
      if (code == ERROR_PIPE_CONNECTED)
        ready = true;
      else if (code == ERROR_IO_PENDING)
        ready = finish(pipe.get(), operation, INFINITE, &ignored, stop.get());
    }
    if (WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
    if (ready) answer(pipe.get());
  }
}

void SingleInstance::State::answer(HANDLE pipe) {
  std::string text;
  UniqueObject done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (;;) {
    char buffer[4096];
    OVERLAPPED operation{};
    operation.hEvent = done.get();
    ResetEvent(done.get());
    DWORD got = 0;
    bool read = ReadFile(pipe, buffer, sizeof buffer, &got, &operation) != 0;
    DWORD code = read ? ERROR_SUCCESS : GetLastError();
    if (code == ERROR_IO_PENDING) {
      read = finish(pipe, operation, kAnswerTimeoutMs, &got);
      code = read ? ERROR_SUCCESS : GetLastError();
    } else if (read || code == ERROR_MORE_DATA) {
      GetOverlappedResult(pipe, &operation, &got, FALSE);
    }
    text.append(buffer, got);
    if (text.size() > kMessageLimit) return;
    if (read) break;                      // the whole message
    if (code != ERROR_MORE_DATA) return;  // broken or too slow
  }
  std::optional<SecondStartMessage> message = readSecondStart(text);
  if (!message) return;
  OVERLAPPED operation{};
  operation.hEvent = done.get();
  ResetEvent(done.get());
  DWORD written = 0;
  if (!WriteFile(pipe, kSecondStartAnswer.data(), static_cast<DWORD>(kSecondStartAnswer.size()),
                 &written, &operation) &&
      GetLastError() == ERROR_IO_PENDING) {
    finish(pipe, operation, kAnswerTimeoutMs, &written);
  }
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);  // before the callback, so the later copy can end at once
  if (secondStart) secondStart(message->args, message->workingDir);
}

}  // namespace zuvo::platform
