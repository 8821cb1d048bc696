// A web browser driven from a test or a benchmark: headless chromium through chromium-driver's
// WebDriver protocol (HTTP and JSON), and a wait written in the page's own script.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace zolp_test {

// Starts chromedriver on a local port and drives one headless browser session by posting JSON to
// it. Start must succeed before Call, Go or Run, because it creates the HTTP client and the
// session id that they build their requests on. Go and Run both pass through Call, which unwraps
// the reply. The script built by until reports through a `done` callback, so it only works when
// Run is given async = true. The destructor ends the session and then the driver process.
inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    // The zeroed sin_port asks the kernel to choose a port, and getsockname reads back which one
    // it took. If either call fails the result stays 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The parser's success flag and error text are dropped, so malformed JSON is not reported to the
// caller.
inline Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::istringstream in(text);
    Json::parseFromStream(b, in, &v, &errs);
    return v;
}

inline std::string text_of(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    // An empty indentation makes the writer put the whole value on one line.
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// headless chromium driven through chromium-driver's WebDriver protocol.
class Browser {
public:
    ~Browser() {
        // The session goes first, while the driver is still there to close its browser. A session
        // id is only set once m_driver exists.
        if (!m_session.empty()) m_driver->Delete("/session/" + m_session);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // With `downloads`, what a page saves goes into that folder, without asking.
    bool Start(const std::string& profile, const std::string& downloads = "") {
        const int port = free_port();
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string arg = "--port=" + std::to_string(port);
            ::execlp("chromedriver", "chromedriver", arg.c_str(), "--silent",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_driver = std::make_unique<httplib::Client>("127.0.0.1", port);
        m_driver->set_read_timeout(90);
        bool up = false;
        // The driver needs time to begin listening, so its status is polled up to 100 times with
        // 100 ms between tries, about 10 s of sleeping. A failed fork or exec also ends up here,
        // as a driver that never answers.
        for (int i = 0; i < 100 && !up; ++i) {
            auto r = m_driver->Get("/status");
            up = r && r->status == 200;
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!up) return false;
        Json::Value caps;
        // Indexing creates the missing objects on the way, so writing through this reference fills
        // the nested request in caps.
        Json::Value& chrome = caps["capabilities"]["alwaysMatch"]["goog:chromeOptions"];
        for (const char* a :
             {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--mute-audio", "--no-first-run", "--autoplay-policy=no-user-gesture-required"})
            chrome["args"].append(a);
        chrome["args"].append("--user-data-dir=" + profile);
        if (!downloads.empty()) {
            chrome["prefs"]["download.default_directory"] = downloads;
            chrome["prefs"]["download.prompt_for_download"] = false;
        }
        auto r = m_driver->Post("/session", text_of(caps), "application/json");
        if (!r || r->status != 200) return false;
        m_session = parse(r->body)["value"]["sessionId"].asString();
        Json::Value timeouts;
        // In milliseconds. The limits are nested: until gives up after 30 s by default, a script
        // after 60 s, and the HTTP read after 90 s, so the innermost one normally answers first.
        timeouts["script"] = 60000;
        Call("/timeouts", timeouts);
        return !m_session.empty();
    }
    // `what` is the path below the session and starts with a slash. The HTTP status is not looked
    // at: an error reply comes back as its "value" object, and a failed request as the string "no
    // answer".
    Json::Value Call(const std::string& what, const Json::Value& body) {
        auto r = m_driver->Post("/session/" + m_session + what, text_of(body), "application/json");
        return r ? parse(r->body)["value"] : Json::Value("no answer");
    }
    void Go(const std::string& url) {
        Json::Value body;
        body["url"] = url;
        Call("/url", body);
    }
    // The value of a script's `return`; with `async`, of its call of `done` (its last argument).
    Json::Value Run(const std::string& script, bool async = false) {
        Json::Value body;
        // WebDriver appends its callback to the arguments of an async script. As args is empty
        // here, that callback is arguments[0].
        body["script"] = async ? "const done = arguments[arguments.length - 1];" + script : script;
        body["args"] = Json::arrayValue;
        return Call(async ? "/execute/async" : "/execute/sync", body);
    }

private:
    pid_t m_pid = -1;
    std::unique_ptr<httplib::Client> m_driver;
    std::string m_session;
};

// Waits (in the page) until `condition` holds, then gives `result`; null after `ms`.
inline std::string until(const std::string& condition, const std::string& result, int ms = 30000) {
    // A condition that throws counts as not yet true, so it may name elements the page has not
    // made. It is tried at once and then every 50 ms, and `result` is evaluated only after it
    // holds.
    return "const end = Date.now() + " + std::to_string(ms) +
           ";"
           "(function check() {"
           "  let ok = false; try { ok = (" +
           condition +
           "); } catch (e) {}"
           "  if (ok) return done(" +
           result +
           ");"
           "  if (Date.now() > end) return done(null);"
           "  setTimeout(check, 50);"
           "})();";
}

}  // namespace zolp_test
