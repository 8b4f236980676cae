// The demo site: a few bundled pages on a loopback port, for trying Quenda
// without a web site of one's own.
//
//   demo_server [--port N] [--port-file FILE] [--slow-ms N] [--offer WORD]
//
// Port 0 (the default) takes a free port. The port actually used is printed
// as "http://127.0.0.1:PORT/" on standard output and, with --port-file,
// written to FILE once the server accepts connections. /slow answers after
// --slow-ms milliseconds (default 250), so that a second run against a
// slower /slow shows what a comparison with a baseline run finds. /news
// offers --offer (default teapots), so that a site whose page changed can
// be tried.
//
// /login is a login form for the user "demo" with the password in the
// environment variable DEMO_PASSWORD (without it every login is refused); a
// login sets a session cookie and leads to /account, which needs it.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

httplib::Server* running = nullptr;

void stop(int) {
  if (running) running->stop();
}

const char* kHome =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><title>Demo shop</title></head>\n"
    "<body>\n"
    "<h1>Welcome to the demo shop</h1>\n"
    "<ul>\n"
    "<li><a href=\"/news\">News</a></li>\n"
    "<li><a href=\"/catalogue\">Catalogue</a></li>\n"
    "</ul>\n"
    "</body>\n"
    "</html>\n";

const char* kLoginForm =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<body>\n"
    "<h1>Log in</h1>\n"
    "<form method=\"post\" action=\"/login\">\n"
    "<input name=\"user\"> <input type=\"password\" name=\"password\">\n"
    "<button type=\"submit\">Log in</button>\n"
    "</form>\n"
    "</body>\n"
    "</html>\n";

const char* kAccount =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<body>\n"
    "<h1>Your account</h1>\n"
    "<p>Orders: 2</p>\n"
    "</body>\n"
    "</html>\n";

const char* kCatalogue =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<body>\n"
    "<h1>Catalogue</h1>\n"
    "<table>\n"
    "<tr><td>Teapot</td><td>12.50</td></tr>\n"
    "<tr><td>Cup</td><td>3.20</td></tr>\n"
    "</table>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string portFile;
  long slowMs = 250;
  std::string offer = "teapots";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--port-file") == 0 && i + 1 < argc) {
      portFile = argv[++i];
    } else if (std::strcmp(argv[i], "--slow-ms") == 0 && i + 1 < argc) {
      char* end = nullptr;
      slowMs = std::strtol(argv[++i], &end, 10);
      if (*argv[i] == '\0' || *end != '\0' || slowMs < 0 || slowMs > 60000) {
        std::fprintf(stderr, "demo_server: --slow-ms takes a number of milliseconds, 0 to 60000\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--offer") == 0 && i + 1 < argc) {
      offer = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: demo_server [--port N] [--port-file FILE] [--slow-ms N] [--offer WORD]\n");
      return 2;
    }
  }

  httplib::Server server;
  // Each reply at once: with Nagle's algorithm the reply to a request that
  // follows a redirect on the same connection waits for a delayed ACK (40 ms).
  server.set_tcp_nodelay(true);
  std::atomic<long> visits{0};
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kHome, "text/html");
  });
  server.Get("/catalogue", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kCatalogue, "text/html");
  });
  // Changes at every request, so that a replay has differences to report.
  server.Get("/news", [&](const httplib::Request&, httplib::Response& res) {
    long n = ++visits;
    res.set_content("<html>\n<h1>News</h1>\n<p>You are visitor " + std::to_string(n) +
                        ".</p>\n<p>Today's offer: " + offer + ".</p>\n</html>\n",
                    "text/html");
  });
  // Answers after a short delay, like a page that does real work.
  server.Get("/slow", [slowMs](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    res.set_content("<html>\n<p>Report ready.</p>\n</html>\n", "text/html");
  });

  // A session of its own for every run of the server, so that no cookie of
  // an earlier run lets anyone in.
  std::random_device random;
  const std::string session = std::to_string(random()) + std::to_string(random());
  const char* password = std::getenv("DEMO_PASSWORD");
  server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kLoginForm, "text/html");
  });
  server.Post("/login", [&](const httplib::Request& req, httplib::Response& res) {
    if (password == nullptr || *password == '\0' || req.get_param_value("user") != "demo" ||
        req.get_param_value("password") != password) {
      res.status = 403;
      res.set_content("<html>\n<p>Wrong user or password.</p>\n</html>\n", "text/html");
      return;
    }
    res.status = 303;
    res.set_header("Set-Cookie", "session=" + session + "; Path=/; HttpOnly");
    res.set_header("Location", "/account");
  });
  server.Get("/account", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Cookie").find("session=" + session) == std::string::npos) {
      res.status = 401;
      res.set_content("<html>\n<p>Please log in.</p>\n</html>\n", "text/html");
      return;
    }
    res.set_content(kAccount, "text/html");
  });

  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "demo_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  running = &server;
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  std::thread announce([&] {
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("http://127.0.0.1:%d/\n", bound);
    std::fflush(stdout);
    if (!portFile.empty()) {
      // Written under a temporary name and renamed, so that a reader never
      // sees half a number.
      std::string temporary = portFile + ".tmp";
      std::ofstream(temporary) << bound << "\n";
      std::rename(temporary.c_str(), portFile.c_str());
    }
  });
  server.listen_after_bind();
  announce.join();
  return 0;
}
