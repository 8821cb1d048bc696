// zolplay serve: the server started on a loopback port over a folder our writer fills (an array
// of three block files with their track, a recording, an H.265 block file; beside the folder a
// block file a link inside it points to), asked over HTTP (the token, paths that try to leave
// the folder, 32 clients at once, a client that goes mid-answer, a file removed while served)
// and in a real browser (headless chromium through chromium-driver): the list, playing through
// Media Source Extensions, a seek by the timeline across a file boundary, the route's marker,
// the H.265 notice and the MP4 it offers (the library's export, byte for byte), refusals seen
// from the page.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/web_driver.h"
#include "support/xvfb_server.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;
using zolp_test::TempDir;

// ---- The server over its fixture folder, shared by the suite --------------------------------

struct Served {
    TempDir dir;
    std::string folder;
    zolp_test::ToolChild server;
    std::string host;  // 127.0.0.1
    int port = 0;
    std::string token;
    std::string url;  // as printed
    Json::Value items;

    bool Start() {
        folder = dir.file("footage");
        if (::mkdir(folder.c_str(), 0755) != 0) return false;
        zw::BlockSpec route;
        route.media.frame_count = 150;  // 6 s each, 18 s in all
        route.position_track = true;
        std::vector<zw::BlockInfo> infos;
        const std::vector<std::string> cams = zw::route_file_names(folder + "/cam1.tmm", 3);
        if (!zw::write_block_route(cams, route, &infos)) return false;
        // Three more cameras over the array's first 12 s, each with its track: a block file
        // played alone, and four cameras in step.
        for (const char* cam : {"cam2", "cam3", "cam4"}) {
            zw::BlockSpec one;
            one.media.frame_count = 300;
            one.position_track = true;
            if (!zw::write_block_file(folder + "/" + cam + ".tmm", one, nullptr)) return false;
        }
        zw::RecordingSpec rec;
        rec.media.frame_count = 100;
        rec.start_time = 1700000100;
        zw::RecordingInfo rec_info;
        if (!zw::write_recording(folder + "/drive.tmm", rec, &rec_info)) return false;
        zw::BlockSpec hevc;
        hevc.media.codec = zw::VideoCodec::kH265;
        hevc.start_time += 200;
        zw::BlockInfo info;
        if (!zw::encoder_name(zw::VideoCodec::kH265).empty() &&
            !zw::write_block_file(folder + "/hevc.tmm", hevc, &info))
            return false;
        zw::BlockSpec gone;
        gone.start_time += 300;
        if (!zw::write_block_file(folder + "/gone-cam.tmm", gone, &info)) return false;
        // Outside the folder, reached by a link inside it.
        zw::BlockSpec outside;
        outside.start_time += 400;
        if (!zw::write_block_file(dir.file("outside.tmm"), outside, &info)) return false;
        if (::symlink("../outside.tmm", (folder + "/link.tmm").c_str()) != 0) return false;

        if (!server.start("zolplay", "serve '" + folder + "' --port 0")) return false;
        std::string line;
        while (server.read_line(&line, 60000)) {
            const size_t at = line.find("http://");
            if (at == std::string::npos) continue;
            url = line.substr(at);
            const size_t colon = url.find(':', 7), slash = url.find('/', 7);
            host = url.substr(7, colon - 7);
            port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
            token = url.substr(url.find("token=") + 6);
            break;
        }
        if (port <= 0 || token.size() < 32) return false;
        httplib::Client c(host, port);
        auto r = c.Get("/api/items?token=" + token);
        Json::CharReaderBuilder b;
        std::string errs;
        std::istringstream in(r ? r->body : "");
        return r && r->status == 200 && Json::parseFromStream(b, in, &items, &errs);
    }

    // The id of the item whose name starts with `name`; -1 for none.
    int Id(const std::string& name) const {
        for (const Json::Value& item : items)
            if (item["name"].asString().rfind(name, 0) == 0) return item["id"].asInt();
        return -1;
    }
    std::string Item(int id) const { return "/api/items/" + std::to_string(id); }
    httplib::Headers Cookie() const { return {{"Cookie", "zolp_token=" + token}}; }
};

Served* g_served = nullptr;

class Serve : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (zolp_test::tool_command("zolplay", "", "").empty()) return;
        g_served = new Served;
        if (!g_served->Start()) {
            delete g_served;
            g_served = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete g_served;
        g_served = nullptr;
    }
    void SetUp() override { ASSERT_NE(g_served, nullptr) << "the server did not start"; }
    Served& s() { return *g_served; }
};

TEST_F(Serve, ListsTheFolderWithArraysAndNothingFromOutsideIt) {
    std::vector<std::string> names;
    for (const Json::Value& item : s().items) names.push_back(item["name"].asString());
    EXPECT_NE(s().Id("cam1-1.tmm .. cam1-3.tmm"), -1) << ::testing::PrintToString(names);
    EXPECT_NE(s().Id("drive.tmm"), -1);
    EXPECT_NE(s().Id("gone-cam.tmm"), -1);
    for (const std::string& name : names) EXPECT_EQ(name.find("link"), std::string::npos);
    EXPECT_EQ(names.size(), zw::encoder_name(zw::VideoCodec::kH265).empty() ? 6u : 7u);
    for (const char* cam : {"cam2.tmm", "cam3.tmm", "cam4.tmm"}) {
        ASSERT_NE(s().Id(cam), -1) << cam;
        EXPECT_EQ(s().items[s().Id(cam)]["kind"].asString(), "block file") << cam;
    }
    const Json::Value& cam = s().items[s().Id("cam1-1")];
    EXPECT_EQ(cam["kind"].asString(), "array");
    EXPECT_EQ(cam["files"].asInt(), 3);
    EXPECT_NEAR(cam["duration"].asDouble(), 18.0, 0.05);
    EXPECT_TRUE(cam["track"].asBool());
    EXPECT_EQ(cam["fragments"].size(), 9u);
    EXPECT_EQ(cam["type"].asString().rfind("video/mp4; codecs=\"avc1.", 0), 0u);
}

// Every route and page needs the token, in the query or the cookie.
TEST_F(Serve, WithoutTheTokenEverythingIsForbidden) {
    httplib::Client c(s().host, s().port);
    std::string wrong = s().token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const std::string frag = s().Item(0) + "/fragment/0.m4s";
    const Case cases[] = {
        {"/", {}, 403},
        {"/app.js", {}, 403},
        {"/api/items", {}, 403},
        {frag, {}, 403},
        {frag + "?token=" + wrong, {}, 403},
        {frag + "?token=", {}, 403},
        {frag, {{"Cookie", "zolp_token=" + wrong}}, 403},
        {frag, {{"Cookie", "other=" + s().token}}, 403},
        {"/api/items/../../etc/passwd", {}, 403},
        {frag, s().Cookie(), 200},
        {frag + "?token=" + s().token, {}, 200},
        {"/app.js", {{"Cookie", "a=b; zolp_token=" + s().token}}, 200},
    };
    for (const Case& k : cases) {
        auto r = c.Get(k.path, k.headers);
        ASSERT_TRUE(r) << k.path;
        EXPECT_EQ(r->status, k.status) << k.path;
        EXPECT_EQ(r->body.find(s().token), std::string::npos) << k.path;
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    }
    // The first visit trades the token for a cookie the page's script cannot read.
    auto r = c.Get("/?token=" + s().token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    const std::string cookie = r->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("zolp_token=" + s().token), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
}

// No path of a request reaches the file system: items are ids of the listing.
TEST_F(Serve, PathsLeadNowhereOutsideTheListing) {
    httplib::Client c(s().host, s().port);
    const std::string paths[] = {
        "/api/items/0/../../../../etc/passwd",
        "/api/items/0/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "/..%2f..%2f..%2fetc%2fpasswd",
        "//etc/passwd",
        "/etc/passwd",
        "/api/items/" + s().folder + "/outside.tmm",
        "/api/items/99/init.mp4",
        "/api/items/-1/init.mp4",
        "/api/items/0%2f..%2f1/init.mp4",
        "/api/items/0/fragment/999.m4s",
        "/api/items/0/track.txt",
        "/outside.tmm",
        "/link.tmm",
        "/footage/cam1-1.tmm",
    };
    for (const std::string& path : paths) {
        auto r = c.Get(path, s().Cookie());
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_EQ(r->body.find(s().folder), std::string::npos) << path;
        EXPECT_EQ(r->body.find("root:"), std::string::npos) << path;
    }
    // Read-only.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        httplib::Request req;
        req.method = method;
        req.path = "/api/items";
        req.headers = s().Cookie();
        auto r = c.send(req);
        ASSERT_TRUE(r) << method;
        EXPECT_EQ(r->status, 405) << method;
    }
}

bool is_fragment(const std::string& body) {
    return body.size() > 16 && body.compare(4, 4, "moof") == 0;
}

TEST_F(Serve, ThirtyTwoClientsStreamAtOnceAndOneThatLeavesHarmsNone) {
    const int cam = s().Id("cam1-1");
    const int count = static_cast<int>(s().items[cam]["fragments"].size());
    std::atomic<int> whole{0}, busy{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < 32; ++k)
        clients.emplace_back([&, k] {
            httplib::Client c(s().host, s().port);
            c.set_read_timeout(120);
            auto init = c.Get(s().Item(cam) + "/init.mp4", s().Cookie());
            auto r = c.Get(s().Item(cam) + "/fragment/" + std::to_string(k % count) + ".m4s",
                           s().Cookie());
            if (init && init->status == 200 && r && r->status == 200 && is_fragment(r->body))
                ++whole;
            else if (r && r->status == 503)
                ++busy;
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(whole + busy, 32);
    EXPECT_GE(whole, 16);

    // A client that sends its request and leaves before the answer has come.
    for (int k = 0; k < 4; ++k) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(s().port));
        ::inet_pton(AF_INET, s().host.c_str(), &addr.sin_addr);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        const std::string req = "GET " + s().Item(cam) + "/fragment/" + std::to_string(k) +
                                ".m4s HTTP/1.1\r\nHost: x\r\nCookie: zolp_token=" + s().token +
                                "\r\n\r\n";
        ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(req.size()));
        if (k % 2 == 1) {
            char some[64];
            EXPECT_GT(::recv(fd, some, sizeof(some), 0), 0);
        }
        ::close(fd);
    }
    httplib::Client c(s().host, s().port);
    auto r = c.Get(s().Item(cam) + "/fragment/1.m4s", s().Cookie());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(is_fragment(r->body));
}

// A refusal's text: what was refused, then the library's own reason, one line that names no
// folder of the server's machine.
void expect_reason(const std::string& body, const std::string& refused) {
    SCOPED_TRACE(body);
    ASSERT_EQ(body.rfind(refused, 0), 0u);
    const std::string why = body.substr(refused.size());
    EXPECT_GT(why.size(), 1u);
    EXPECT_EQ(why.find("the library gave no reason"), std::string::npos);
    EXPECT_EQ(why.find('\n'), why.size() - 1);
    EXPECT_EQ(body.find(g_served->dir.path()), std::string::npos);
}

TEST_F(Serve, AFileRemovedWhileServedIsGoneAndTheRestServesOn) {
    const int gone = s().Id("gone-cam.tmm");
    ASSERT_NE(gone, -1);
    httplib::Client c(s().host, s().port);
    auto before = c.Get(s().Item(gone) + "/fragment/0.m4s", s().Cookie());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 200);
    ASSERT_EQ(::unlink((s().folder + "/gone-cam.tmm").c_str()), 0);
    auto after = c.Get(s().Item(gone) + "/fragment/0.m4s", s().Cookie());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 410);
    expect_reason(after->body, "the item's files no longer read as they did: ");
    auto other = c.Get(s().Item(s().Id("drive.tmm")) + "/fragment/0.m4s", s().Cookie());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
}

TEST_F(Serve, DownloadsTheMp4AndTheTrack) {
    const int cam = s().Id("cam1-1");
    httplib::Client c(s().host, s().port);
    c.set_read_timeout(120);
    const uint32_t start = s().items[cam]["start"].asUInt();
    auto mp4 = c.Get(s().Item(cam) + "/export.mp4?from=" + std::to_string(start + 6) +
                         "&to=" + std::to_string(start + 12),
                     s().Cookie());
    ASSERT_TRUE(mp4);
    EXPECT_EQ(mp4->status, 200);
    EXPECT_EQ(mp4->body.compare(4, 4, "ftyp"), 0);
    EXPECT_NE(mp4->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    auto empty = c.Get(s().Item(cam) + "/export.mp4?from=" + std::to_string(start + 100000) +
                           "&to=" + std::to_string(start + 100010),
                       s().Cookie());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 404);
    expect_reason(empty->body, "no footage in that range: ");
    auto bad = c.Get(s().Item(cam) + "/export.mp4?from=x", s().Cookie());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    for (const char* ext : {"gpx", "kml", "geojson"}) {
        auto r = c.Get(s().Item(cam) + "/track." + ext, s().Cookie());
        ASSERT_TRUE(r) << ext;
        EXPECT_EQ(r->status, 200) << ext;
        EXPECT_GT(r->body.size(), 100u) << ext;
    }
    auto none = c.Get(s().Item(s().Id("drive.tmm")) + "/track.gpx", s().Cookie());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    expect_reason(none->body, "this item has no position track: ");
}

// The threads of process `pid`, the main one first.
std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> tids;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        ::closedir(d);
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

// SIGINT and SIGTERM end the server cleanly whichever thread they reach: the kernel hands a
// signal sent to the process to any thread that does not block it, so each run aims one at a
// thread of its own (the main thread, the first and the last one started, or the process) and
// the server must end by itself, with status 0, and leave no working folder (contact sheets)
// behind, also after the items were opened and a sheet was made.
TEST_F(Serve, ATerminatedServerLeavesNoWorkingFolder) {
    const std::string tmp = s().dir.file("tmp");
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    enum class Aim { kProcess, kMainThread, kFirstStarted, kLastStarted };
    const struct {
        Aim aim;
        int signal;
        const char* what;
    } runs[] = {
        {Aim::kProcess, SIGTERM, "SIGTERM to the process"},
        {Aim::kMainThread, SIGTERM, "SIGTERM to the main thread"},
        {Aim::kFirstStarted, SIGTERM, "SIGTERM to the first thread started"},
        {Aim::kLastStarted, SIGINT, "SIGINT to the last thread started"},
        {Aim::kFirstStarted, SIGINT, "SIGINT to the first thread started"},
    };
    for (const auto& run : runs) {
        zolp_test::ToolChild server;
        ASSERT_TRUE(
            server.start("zolplay", "serve '" + s().folder + "' --port 0", "TMPDIR='" + tmp + "'"));
        std::string line, url;
        while (url.empty() && server.read_line(&line, 60000))
            if (line.find("http://") != std::string::npos) url = line.substr(line.find("http://"));
        ASSERT_FALSE(url.empty()) << run.what;
        const size_t colon = url.find(':', 7), slash = url.find('/', 7);
        httplib::Client c(url.substr(7, colon - 7),
                          std::atoi(url.substr(colon + 1, slash - colon - 1).c_str()));
        c.set_read_timeout(120);
        const std::string token = "?token=" + url.substr(url.find("token=") + 6);
        auto list = c.Get("/api/items" + token);
        ASSERT_TRUE(list) << run.what;
        auto sheet = c.Get("/api/items/0/sheet.png" + token);
        ASSERT_TRUE(sheet) << run.what;
        EXPECT_EQ(sheet->status, 200) << run.what;

        const pid_t pid = server.pid();
        const std::vector<pid_t> tids = threads_of(pid);
        ASSERT_GE(tids.size(), 2u) << run.what;
        switch (run.aim) {
            case Aim::kProcess:
                ASSERT_EQ(::kill(pid, run.signal), 0);
                break;
            case Aim::kMainThread:
                ASSERT_EQ(::syscall(SYS_tgkill, pid, pid, run.signal), 0);
                break;
            case Aim::kFirstStarted:
                ASSERT_EQ(::syscall(SYS_tgkill, pid, tids[1], run.signal), 0);
                break;
            case Aim::kLastStarted:
                ASSERT_EQ(::syscall(SYS_tgkill, pid, tids.back(), run.signal), 0);
                break;
        }
        const int status = server.wait_for(30000);
        if (status == -1) ::kill(pid, SIGKILL);  // ended as the test ends, whatever it blocks
        ASSERT_NE(status, -1) << run.what << ": the server did not stop";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << run.what << ": status " << status;
        DIR* d = ::opendir(tmp.c_str());
        ASSERT_NE(d, nullptr);
        std::vector<std::string> left;
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') left.push_back(e->d_name);
        ::closedir(d);
        for (const std::string& name : left) std::filesystem::remove_all(tmp + "/" + name);
        EXPECT_TRUE(left.empty()) << run.what << ": " << ::testing::PrintToString(left);
    }
}

// ---- The browser ------------------------------------------------------------------------------

using zolp_test::Browser;
using zolp_test::parse;
using zolp_test::text_of;
using zolp_test::until;

// The share of pixels of the first video's picture that are not black; -1 without a picture.
const char* const kDrawn =
    "(() => { const v = document.querySelector('#grid video');"
    " if (!v || v.readyState < 2 || !v.videoWidth) return -1;"
    " const c = document.createElement('canvas'); c.width = v.videoWidth; c.height = v.videoHeight;"
    " const g = c.getContext('2d'); g.drawImage(v, 0, 0);"
    " const d = g.getImageData(0, 0, c.width, c.height).data; let lit = 0;"
    " for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 48) ++lit;"
    " return lit / (d.length / 4); })()";

TEST_F(Serve, TheBrowserPlaysSeeksAndFollowsTheRoute) {
    if (!zolp_test::find_in_path("chromium") || !zolp_test::find_in_path("chromedriver"))
        GTEST_SKIP() << "chromium and chromium-driver are not installed";
    Browser browser;
    ASSERT_TRUE(browser.Start(s().dir.file("profile")));
    browser.Go(s().url);
    const int cam = s().Id("cam1-1");
    const size_t items = s().items.size();
    Json::Value listed = browser.Run(
        until("document.querySelectorAll('tr.item').length === " + std::to_string(items),
              "Array.from(document.querySelectorAll('tr.item')).map((r) => r.textContent)"),
        true);
    ASSERT_TRUE(listed.isArray()) << text_of(listed);
    EXPECT_NE(text_of(listed).find("array of 3"), std::string::npos) << text_of(listed);
    // The cookie replaced the token: the address bar holds none.
    EXPECT_EQ(browser.Run("return location.search;").asString(), "");

    // Plays the array through the media source: the time goes on and pictures are drawn.
    browser.Run("document.getElementById('item-" + std::to_string(cam) + "').click();");
    const Json::Value start_marker =
        browser.Run(until("document.getElementById('marker')",
                          "document.getElementById('marker').getAttribute('cx') + ',' + "
                          "document.getElementById('marker').getAttribute('cy')"),
                    true);
    ASSERT_TRUE(start_marker.isString()) << text_of(start_marker);
    browser.Run("document.getElementById('play').click();");
    const Json::Value played =
        browser.Run(until("document.querySelector('#grid video').currentTime > 3",
                          "{ t: document.querySelector('#grid video').currentTime, "
                          "error: document.querySelector('#grid video').error, drawn: " +
                              std::string(kDrawn) + " }"),
                    true);
    ASSERT_TRUE(played.isObject()) << "the video's time did not advance";
    RecordProperty("played", text_of(played));
    EXPECT_TRUE(played["error"].isNull()) << text_of(played);
    EXPECT_GT(played["drawn"].asDouble(), 0.05) << text_of(played);
    const Json::Value moved_marker = browser.Run(
        "return document.getElementById('marker').getAttribute('cx') + ',' + "
        "document.getElementById('marker').getAttribute('cy');");
    EXPECT_NE(moved_marker.asString(), start_marker.asString());

    // A click at 60 % of the timeline: 10.8 s, in the second file.
    browser.Run("document.getElementById('play').click();");  // pause
    const Json::Value sought = browser.Run(
        "const t = document.getElementById('timeline'), r = t.getBoundingClientRect();"
        "const v = document.querySelector('#grid video');"
        "v.addEventListener('seeked', () => setTimeout(() => done({ t: v.currentTime, drawn: " +
            std::string(kDrawn) +
            " }), 300), { once: true });"
            "t.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: r.left + "
            "r.width * 0.6, clientY: r.top + 5 }));",
        true);
    ASSERT_TRUE(sought.isObject()) << text_of(sought);
    RecordProperty("sought", text_of(sought));
    EXPECT_NEAR(sought["t"].asDouble(), 10.8, 0.3) << text_of(sought);
    EXPECT_GT(sought["drawn"].asDouble(), 0.05) << text_of(sought);

    // The page's own requests: without the cookie, and for paths out of the folder.
    const Json::Value refused = browser.Run(
        "Promise.all([fetch('/api/items', { credentials: 'omit' }),"
        " fetch('/api/items/0/%2e%2e%2f%2e%2e%2fetc%2fpasswd'), fetch('/../../etc/passwd')])"
        ".then((r) => done(r.map((x) => x.status)));",
        true);
    EXPECT_EQ(text_of(refused), "[403,404,404]");

    // H.265: played where the browser decodes it, else said so.
    const int hevc = s().Id("hevc.tmm");
    if (hevc != -1) {
        browser.Run("document.getElementById('item-" + std::to_string(hevc) + "').click();");
        const Json::Value seen = browser.Run(
            "return { can: MediaSource.isTypeSupported(" + text_of(s().items[hevc]["type"]) +
            "), note: (document.getElementById('unsupported-" + std::to_string(hevc) +
            "') || {}).textContent || '' };");
        RecordProperty("h265", text_of(seen));
        if (!seen["can"].asBool()) {
            EXPECT_NE(seen["note"].asString().find("cannot decode H.265"), std::string::npos)
                << text_of(seen);
        } else {
            EXPECT_EQ(seen["note"].asString(), "");
        }
    }
}

// ---- The pictures the browser shows, against the library's own -----------------------------

// The first video's picture as it is on show, drawn into a canvas: its time, size and RGB bytes
// (base64).
const char* const kPictureOnShow =
    "(() => { const v = document.querySelector('#grid video');"
    " const c = document.createElement('canvas'); c.width = v.videoWidth; c.height = v.videoHeight;"
    " const g = c.getContext('2d'); g.drawImage(v, 0, 0);"
    " const d = g.getImageData(0, 0, c.width, c.height).data; const rgb = [];"
    " for (let i = 0; i < d.length; i += 4) rgb.push(String.fromCharCode(d[i], d[i + 1], d[i + "
    "2]));"
    " return { t: v.currentTime, w: c.width, h: c.height, rgb: btoa(rgb.join('')),"
    "   error: v.error ? String(v.error.code) : null }; })()";

std::vector<uint8_t> from_base64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int have = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<uint8_t>((bits >> have) & 0xFF));
        }
    }
    return out;
}

// The library's picture of block file `path` at `ms` (its own clock) at `width` x `height`, as
// top-down RGB; empty when it cannot be made.
std::vector<uint8_t> library_picture(const std::string& path, long long ms, int width, int height,
                                     const std::string& scratch) {
    const std::string out = scratch + "/library-" + std::to_string(ms) + ".bgr";
    const zolp_test::ToolRun run =
        zolp_test::tool("zolp_picture_at_host", "'" + path + "' " + std::to_string(ms) + " " +
                                                    std::to_string(width) + " " +
                                                    std::to_string(height) + " '" + out + "'");
    if (run.status != 0) {
        ADD_FAILURE() << "the library's picture at " << ms << ": " << run.out;
        return {};
    }
    std::vector<uint8_t> bgr = zolp_test::read_all(out);
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    return bgr;
}

// The mean difference per byte of two pictures of one size; -1 when the sizes differ.
double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - b[i]);
    return sum / static_cast<double>(a.size());
}

// The browser converts the decoded YUV pictures to RGB on its own (its matrix, rounding and
// chroma upsampling), the library through libswscale: the same picture differs by about one
// level per byte, while the writer's pictures one frame apart (40 ms) differ by about eight.
constexpr double kSamePicture = 3.0;

class ServeBrowser : public Serve {
protected:
    void SetUp() override {
        Serve::SetUp();
        if (!zolp_test::find_in_path("chromium") || !zolp_test::find_in_path("chromedriver"))
            GTEST_SKIP() << "chromium and chromium-driver are not installed";
        ASSERT_EQ(::mkdir(downloads().c_str(), 0700), 0);
        ASSERT_TRUE(browser_.Start(scratch_.file("profile"), downloads()));
        browser_.Go(s().url);
        const Json::Value listed =
            browser_.Run(until("document.querySelectorAll('tr.item').length === " +
                                   std::to_string(s().items.size()),
                               "true"),
                         true);
        ASSERT_TRUE(listed.asBool()) << text_of(listed);
    }
    // Clicks the item named `name` and waits for its route's marker; its position.
    std::string Show(const std::string& name) {
        const int id = s().Id(name);
        EXPECT_NE(id, -1) << name;
        browser_.Run("document.getElementById('item-" + std::to_string(id) + "').click();");
        return browser_.Run(until("document.getElementById('marker')", kMarker), true).asString();
    }
    // Moves the page's cells to `seconds` into the first item the way the timeline does, and
    // waits until every video has its picture there.
    void SeekTo(double seconds) {
        const Json::Value sought = browser_.Run(
            "seekUtc(state.clockItem.start + " + std::to_string(seconds) + ");" +
                until("Array.from(document.querySelectorAll('#grid video')).every((v) => "
                      "!v.seeking && v.readyState >= 2)",
                      "true"),
            true);
        ASSERT_TRUE(sought.asBool()) << "the videos did not seek to " << seconds;
    }
    // The picture on show against the library's picture of `file` (of the fixture folder) at
    // the same time: the same within kSamePicture, and nearer to it than to the pictures a frame
    // before and after.
    void ExpectTheLibrarysPicture(const std::string& file) {
        const Json::Value shown = browser_.Run("return " + std::string(kPictureOnShow) + ";");
        ASSERT_TRUE(shown.isObject()) << text_of(shown);
        EXPECT_TRUE(shown["error"].isNull()) << text_of(shown["error"]);
        const int w = shown["w"].asInt(), h = shown["h"].asInt();
        const std::vector<uint8_t> rgb = from_base64(shown["rgb"].asString());
        ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
        // The item's time in ms on the block files' clock, as the library takes it.
        const long long at = (s().items[item_]["start"].asInt64() + 28800) * 1000 +
                             std::llround(shown["t"].asDouble() * 1000);
        double same = -1, nearest_other = 1e9;
        for (const int frames : {0, -1, 1}) {
            const double d = mean_difference(
                rgb,
                library_picture(s().folder + "/" + file, at + 40 * frames, w, h, scratch_.path()));
            ASSERT_GE(d, 0) << "frames " << frames;
            if (frames == 0)
                same = d;
            else
                nearest_other = std::min(nearest_other, d);
        }
        RecordProperty("difference_" + file, std::to_string(same));
        RecordProperty("difference_next_" + file, std::to_string(nearest_other));
        EXPECT_LE(same, kSamePicture) << "at " << shown["t"].asDouble() << " s";
        EXPECT_LT(same, nearest_other) << "at " << shown["t"].asDouble() << " s";
    }
    Json::Value Video(const std::string& what) {
        return browser_.Run("return document.querySelector('#grid video')." + what + ";");
    }

    // Where the browser saves what the page downloads.
    std::string downloads() const { return scratch_.file("downloads"); }
    // The bytes of `name` once the browser has saved it whole (it writes a partial name and
    // renames it when done); empty when it is not there within `ms`.
    std::vector<uint8_t> Downloaded(const std::string& name, int ms = 30000) {
        const std::string path = downloads() + "/" + name;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (::access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return zolp_test::read_all(path);
    }

    static constexpr const char* kMarker =
        "document.getElementById('marker').getAttribute('cx') + ',' + "
        "document.getElementById('marker').getAttribute('cy')";
    TempDir scratch_;
    Browser browser_;
    int item_ = 0;
};

// A block file, and the array across a boundary between its files: played for 3 s (the time
// goes on, no error, the route's marker moves), then sought to 10 s, where the picture is the
// library's own picture of that time.
TEST_F(ServeBrowser, PlaysSeeksAndShowsThePictureTheLibraryShows) {
    const struct {
        const char* item;
        double play_from;     // where play starts
        const char* at_10_s;  // the file that holds the item's tenth second
    } cases[] = {
        {"cam2.tmm", 0, "cam2.tmm"},
        // The first file ends at 6 s: play runs over into the second.
        {"cam1-1", 4.5, "cam1-2.tmm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        item_ = s().Id(c.item);
        const std::string first_marker = Show(c.item);
        ASSERT_FALSE(first_marker.empty());
        if (c.play_from > 0) SeekTo(c.play_from);
        browser_.Run("document.getElementById('play').click();");
        const Json::Value played =
            browser_.Run(until("document.querySelector('#grid video').currentTime > " +
                                   std::to_string(c.play_from + 3),
                               "{ t: document.querySelector('#grid video').currentTime, "
                               "error: document.querySelector('#grid video').error, paused: "
                               "document.querySelector('#grid video').paused, marker: " +
                                   std::string(kMarker) + " }"),
                         true);
        ASSERT_TRUE(played.isObject()) << "the video's time did not advance 3 s";
        EXPECT_TRUE(played["error"].isNull()) << text_of(played);
        EXPECT_FALSE(played["paused"].asBool()) << text_of(played);
        EXPECT_NE(played["marker"].asString(), first_marker);
        browser_.Run("document.getElementById('play').click();");  // pause
        SeekTo(10.02);  // the middle of the picture at 10 s
        EXPECT_NEAR(Video("currentTime").asDouble(), 10.02, 0.001);
        ExpectTheLibrarysPicture(c.at_10_s);
    }
}

// Four cameras in step: while they play and after a seek, their times stay within what the
// page's clock allows (it moves a camera that strays 0.3 s from the first).
TEST_F(ServeBrowser, FourCamerasPlayInStepAndSeekTogether) {
    for (const char* cam : {"cam1-1", "cam2.tmm", "cam3.tmm", "cam4.tmm"})
        browser_.Run("document.querySelector('#item-" + std::to_string(s().Id(cam)) +
                     " input').click();");
    browser_.Run("document.getElementById('play-grid').click();");
    const Json::Value ready =
        browser_.Run(until("document.querySelectorAll('#grid video').length === 4 && "
                           "Array.from(document.querySelectorAll('#grid video')).every((v) => "
                           "v.readyState >= 2)",
                           "document.getElementById('grid').className"),
                     true);
    ASSERT_EQ(ready.asString(), "grid4") << text_of(ready);
    browser_.Run("document.getElementById('play').click();");
    // The spread of the four times, sampled `n` times a quarter second apart (the caller waits
    // first until the first camera has reached the time it means to look at).
    auto spread = [&](int n) {
        return browser_.Run(
            "const vs = Array.from(document.querySelectorAll('#grid video'));"
            "const seen = [];"
            "(function sample() {"
            "  const t = vs.map((v) => v.currentTime);"
            "  seen.push({ spread: Math.max(...t) - Math.min(...t), min: Math.min(...t),"
            "    playing: vs.filter((v) => !v.paused).length,"
            "    errors: vs.filter((v) => v.error).length });"
            "  if (seen.length < " +
                std::to_string(n) +
                ") setTimeout(sample, 250); else done(seen);"
                "})();",
            true);
    };
    auto check = [&](const Json::Value& samples, double from, const char* when) {
        ASSERT_TRUE(samples.isArray()) << when << ": " << text_of(samples);
        for (const Json::Value& k : samples) {
            EXPECT_LE(k["spread"].asDouble(), 0.5) << when << ": " << text_of(samples);
            EXPECT_GE(k["min"].asDouble(), from - 0.5) << when << ": " << text_of(samples);
            EXPECT_EQ(k["playing"].asInt(), 4) << when << ": " << text_of(samples);
            EXPECT_EQ(k["errors"].asInt(), 0) << when << ": " << text_of(samples);
        }
    };
    ASSERT_TRUE(
        browser_.Run(until("document.querySelector('#grid video').currentTime > 2", "true"), true)
            .asBool())
        << "the cameras did not play";
    check(spread(8), 2, "playing");
    // Sought while playing: all four move and play on together.
    SeekTo(8);
    ASSERT_TRUE(
        browser_.Run(until("document.querySelector('#grid video').currentTime > 9", "true"), true)
            .asBool())
        << "the cameras did not play on after the seek";
    check(spread(8), 9, "after the seek");
}

// H.265 as the browser's media source answers for the item's type: where it cannot play it,
// the page says so, feeds no video and offers the MP4; where it can, the item plays as H.264
// does. Either way the MP4 the page's link saves is the library's export of the file, byte for
// byte.
TEST_F(ServeBrowser, H265PlaysWhereTheBrowserCanElseThePageOffersTheLibrarysMp4) {
    const int hevc = s().Id("hevc.tmm");
    if (hevc == -1) GTEST_SKIP() << "no H.265 encoder to write the block file";
    item_ = hevc;
    const Json::Value& item = s().items[hevc];
    EXPECT_EQ(item["coding"].asString(), "H.265");
    ASSERT_NE(item["type"].asString().find("hvc1."), std::string::npos) << text_of(item);
    const std::string id = std::to_string(hevc);
    browser_.Run("document.getElementById('item-" + id + "').click();");
    const Json::Value seen = browser_.Run(
        until("document.getElementById('download-mp4') && "
              "document.getElementById('item-" +
                  id + "').classList.contains('on')",
              "{ can: MediaSource.isTypeSupported(" + text_of(item["type"]) +
                  "), note: (document.getElementById('unsupported-" + id +
                  "') || {}).textContent || '', videos: document.querySelectorAll('#grid "
                  "video').length, src: document.querySelector('#grid video').src, href: "
                  "document.getElementById('download-mp4').href, play: "
                  "document.getElementById('play').disabled }"),
        true);
    ASSERT_TRUE(seen.isObject()) << "the item was not shown: " << text_of(seen);
    RecordProperty("h265", text_of(seen));
    EXPECT_EQ(seen["href"].asString(), "http://" + s().host + ":" + std::to_string(s().port) +
                                           s().Item(hevc) + "/export.mp4");
    if (!seen["can"].asBool()) {
        const std::string note = seen["note"].asString();
        EXPECT_NE(note.find("This browser cannot decode H.265 (HEVC) video."), std::string::npos)
            << note;
        EXPECT_NE(note.find("Download the MP4 below"), std::string::npos) << note;
        EXPECT_EQ(seen["src"].asString(), "") << "a video the browser cannot play was fed";
        EXPECT_TRUE(seen["play"].asBool()) << "Play is offered for nothing to play";
    } else {
        EXPECT_EQ(seen["note"].asString(), "");
        EXPECT_FALSE(seen["play"].asBool());
        browser_.Run("document.getElementById('play').click();");
        const Json::Value played =
            browser_.Run(until("document.querySelector('#grid video').currentTime > 3",
                               "{ t: document.querySelector('#grid video').currentTime, "
                               "error: document.querySelector('#grid video').error, drawn: " +
                                   std::string(kDrawn) + " }"),
                         true);
        ASSERT_TRUE(played.isObject()) << "the video's time did not advance";
        EXPECT_TRUE(played["error"].isNull()) << text_of(played);
        EXPECT_GT(played["drawn"].asDouble(), 0.05) << text_of(played);
        browser_.Run("document.getElementById('play').click();");  // pause
    }

    // The offered link, as a user clicks it: the page fetches the MP4 and saves it.
    browser_.Run("document.getElementById('download-mp4').click();");
    const Json::Value said =
        browser_.Run(until("!document.getElementById('status').textContent.startsWith('making')",
                           "document.getElementById('status').textContent", 60000),
                     true);
    EXPECT_EQ(said.asString(), "downloaded the MP4 of hevc.tmm");
    const std::vector<uint8_t> saved = Downloaded("hevc.mp4");
    const std::string exported = scratch_.file("hevc-export.mp4");
    const zolp_test::ToolRun run =
        zolp_test::tool("zolplay", "export '" + s().folder + "/hevc.tmm' '" + exported + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<uint8_t> library = zolp_test::read_all(exported);
    ASSERT_GT(library.size(), 1000u);
    EXPECT_NE(std::string(library.begin(), library.end()).find("hvc1"), std::string::npos);
    EXPECT_EQ(saved.size(), library.size());
    EXPECT_TRUE(saved == library) << "the saved MP4 is not the library's export";
}

}  // namespace
