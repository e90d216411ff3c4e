#pragma once
// The owner of one file descriptor: closed when the owner goes away.

#include <utility>

namespace zuvo {

namespace platform {
void closeQuietly(int fd) noexcept;  // platform/system: the system's close, failure ignored
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) platform::closeQuietly(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace zuvo
