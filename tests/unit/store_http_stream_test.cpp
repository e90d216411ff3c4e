// The HTTP server's streamed bodies on a kept-alive connection: a route that reads its body
// more slowly than it arrives fills the channel, and the next request, already sent behind
// the body, must still be read as a request of its own.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "store/http/server.h"

namespace zuvo::store {
namespace {

namespace asio = boost::asio;

TEST(StoreHttpStream, PipelinedRequestAfterASlowlyReadBodyIsItsOwnRequest) {
  Router router;
  Route route;
  route.method = "PUT";
  route.pattern = "/part";
  route.bodyLimit = 32 * 1024 * 1024;
  route.largeBodyRefusal = [](const Request&) { return 0; };
  route.streamsBody = true;
  route.handler = [](const Request& request, Response& response) {
    size_t size = 0;
    bool whole = request.bodyStream([&](const char*, size_t length) {
      size += length;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // slower than loopback
      return true;
    });
    response.status = whole ? 200 : 400;
    response.body = "size=" + std::to_string(size) + ";";
  };
  router.add(route);

  ServerLimits limits;
  limits.largeBodyDeadline = std::chrono::seconds(10);  // a request lost in a body ends soon
  HttpServer server(router, limits);
  auto port = server.bind("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error();
  std::thread serving([&] { server.run(); });

  constexpr size_t bodySize = 6 * 1024 * 1024 + 5;  // several blocks, the last one short
  std::string body(bodySize, 'z');
  auto head = [&](const char* extra) {
    return "PUT /part HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bodySize) + "\r\n" +
           extra + "\r\n";
  };
  std::string sent = head("") + body + head("Connection: close\r\n") + body;

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(*port)});
  std::string got;
  asio::async_write(socket, asio::buffer(sent), [](boost::system::error_code, size_t) {});
  // Until the server closes, or a bounded wait when a request went missing.
  asio::async_read(socket, asio::dynamic_buffer(got), [](boost::system::error_code, size_t) {});
  io.run_for(std::chrono::seconds(30));
  socket.close();
  io.restart();
  io.run();  // the reads and writes still waiting end as cancelled

  std::regex answer("HTTP/1.1 200 OK[\\s\\S]*?size=" + std::to_string(bodySize) + ";");
  auto answers =
      std::distance(std::sregex_iterator(got.begin(), got.end(), answer), std::sregex_iterator());
  EXPECT_EQ(answers, 2) << got.substr(0, got.find('\0')).substr(0, 600);

  server.stop();
  serving.join();
}

}  // namespace
}  // namespace zuvo::store
