#pragma once
// Pieces of the Windows-only tests: whether Wine runs them, the stand-in game, and a child
// process owned by the test.

#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace zuvo::testing {

// Wine answers most calls as Windows does; where it differs, a test says so and checks what
// it can (Wine exports wine_get_version from its ntdll).
inline bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The stand-in game (tests/windows/test_game.cpp), built beside the tests.
inline std::filesystem::path testGame() {
  std::wstring self(MAX_PATH * 4, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / L"test_game.exe";
}

// A child process, ended and waited for when the owner goes away.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::wstring& arguments,
        const std::filesystem::path& folder) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.c_str(), &startup, &info_)) {
      CloseHandle(info_.hThread);
    } else {
      info_ = {};
    }
  }
  ~Child() { end(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return info_.hProcess != nullptr; }
  int pid() const { return static_cast<int>(info_.dwProcessId); }
  // Ends the process and waits for it; the handle stays open (the id stays taken).
  void stop() {
    if (!info_.hProcess) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, 10000);
  }
  void end() {
    stop();
    if (info_.hProcess) CloseHandle(info_.hProcess);
    info_ = {};
  }

 private:
  PROCESS_INFORMATION info_{};
};

// A store stand-in on 127.0.0.1 at a free port: answers every GET with what `answer` gives
// for its path (status, headers, body), one connection at a time, until destroyed.
class StoreStandIn {
 public:
  struct Answer {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  explicit StoreStandIn(std::function<Answer(const std::string& path)> answer)
      : answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listening_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listening_, 8);
    int length = sizeof address;
    ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StoreStandIn() {
    stopping_ = true;
    ::closesocket(listening_);  // ends the accept
    thread_.join();
  }
  StoreStandIn(const StoreStandIn&) = delete;
  StoreStandIn& operator=(const StoreStandIn&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stopping_) {
      SOCKET connection = ::accept(listening_, nullptr, nullptr);
      if (connection == INVALID_SOCKET) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        int got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      size_t start = head.find(' ') + 1;
      Answer answer = answer_(head.substr(start, head.find(' ', start) - start));
      std::string reply = "HTTP/1.1 " + std::to_string(answer.status) +
                          " X\r\nConnection: close\r\n" +
                          "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
      for (const auto& [name, value] : answer.headers) reply += name + ": " + value + "\r\n";
      reply += "\r\n" + answer.body;
      for (size_t sent = 0; sent < reply.size();) {
        int n = ::send(connection, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(connection, SD_SEND);
      ::closesocket(connection);
    }
  }

  std::function<Answer(const std::string&)> answer_;
  SOCKET listening_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace zuvo::testing
