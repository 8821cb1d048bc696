// zolplay serve: the folder's items, the page, and the HTTP routes over the library's stream,
// export, track and contact-sheet calls.
#include "serve_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "file_facts.h"

namespace zolplay {
namespace {

// Block files of one channel whose times lie this close form one array.
constexpr uint32_t kArrayGapSeconds = 10;
constexpr int kDefaultPort = 8080;
constexpr int kServerThreads = 16;
constexpr int kMaxStreams = 32;    // fragments, exports and sheets being made at once
constexpr size_t kMaxBody = 1024;  // no request carries a body
// The number of thumbnails asked for; Sheet() spaces them so that this many cover the item's whole
// time.
constexpr int kSheetThumbs = 12;
constexpr const char* kCookie = "zolp_token";

// ---- Items -----------------------------------------------------------------------------------

struct Item {
    // The item's index in the server's list, which Find() relies on; it is given after the final
    // sort.
    int id = 0;
    std::string kind;  // "recording", "block file", "array"
    std::string name;  // the first file's name (an array: first .. last)
    std::string channel;
    std::vector<std::string> paths;  // resolved, inside the folder
    uint32_t start = 0;              // UTC seconds, from the files' own times
    uint32_t end = 0;

    // Opened on first use, kept while serving.
    std::mutex mutex;
    // Says that opening was tried, not that it worked: success is `stream` != 0, and a failure is
    // not tried again. These fields are written under `mutex`; once Open() has returned true,
    // `handle` and `stream` stay as they are, so handlers read them without the lock.
    bool opened = false;
    std::string why;  // the library's reason when it does not open (paths as they are)
    long handle = 0;
    long stream = 0;
    // Owns the tables that `array.vecTables` points to. Each is allocated on its own, so its
    // address holds while this vector grows, and it must live as long as the array's handle.
    std::vector<std::unique_ptr<TBlockFileTable>> tables;
    TBlockFileArray array{};
    // Like `opened`, this means tried: a sheet that could not be made is not made again, and its
    // reason stays in `sheet_why`.
    bool sheet_made = false;
    std::string sheet_why;
    std::string sheet_path;
    int sheet_thumbs = 0;
    int sheet_every = 0;
};

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A block file's channel from its name: the stem without a trailing "-N" or "_N" count.
std::string channel_of(const std::string& name) {
    // "cam1-3.tmm" has the stem "cam1-3"; the digits at its end go back to the '-', which leaves
    // "cam1". "cam12.tmm" stays "cam12", as no '-' or '_' stands before the digits, and a name of
    // digits alone stays whole.
    std::string stem = name.substr(0, name.rfind('.'));
    size_t end = stem.size();
    while (end > 0 && stem[end - 1] >= '0' && stem[end - 1] <= '9') --end;
    if (end < stem.size() && end > 0 && (stem[end - 1] == '-' || stem[end - 1] == '_'))
        return stem.substr(0, end - 1);
    return stem;
}

// The folder's recordings and block files: regular files whose resolved path lies inside the
// resolved folder (links are followed, and refused when they lead out), told by their content.
std::vector<std::unique_ptr<Item>> scan_folder(const std::string& root) {
    // Three steps: the names are read and sorted, each file is opened briefly for its times, and
    // block files that follow on from each other are joined. A folder that cannot be read gives an
    // empty list.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(root.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(dir);
    }
    // readdir gives no fixed order; sorting makes the joining below come out the same on each
    // start.
    std::sort(names.begin(), names.end());
    struct Found {
        std::string path, kind;
        uint32_t start, end;
    };
    std::vector<Found> found;
    for (const std::string& name : names) {
        char resolved[PATH_MAX];
        const std::string path = root + "/" + name;
        if (::realpath(path.c_str(), resolved) == nullptr) continue;
        const std::string real = resolved;
        // Compares with the slash included, so that /data/cam2/x does not pass as lying inside
        // /data/cam.
        if (real.compare(0, root.size() + 1, root + "/") != 0) continue;
        struct stat st;
        if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const char* kind = content_kind(fd);
        ::close(fd);
        // Media files are left out: the items are placed by the instants of their recording.
        if (kind == nullptr || std::strcmp(kind, "media file") == 0) continue;
        long h = 0;
        const bool block = std::strcmp(kind, "block file") == 0;
        if (block ? ZOLP_OpenBlockFile(real.c_str(), h, 0, nullptr, nullptr) == 0
                  : ZOLP_OpenFile(real.c_str(), h, nullptr, nullptr) == 0)
            continue;
        // Signed, and taken off below so that all items share UTC, whichever clock their file
        // counts in.
        const long ahead = block ? kBlockClockAhead : 0;
        const uint32_t start = static_cast<uint32_t>(ZOLP_GetStartTime(h) - ahead);
        // The last key frame's second belongs to the item, so the end lies one past it: a last
        // time of 159 gives the end 160.
        const uint32_t end = static_cast<uint32_t>(ZOLP_GetEndTime(h) - ahead + 1);
        ZOLP_CloseFile(h);
        found.push_back({real, kind, start, end});
    }
    // Block files of one channel one after another in time become an array.
    std::vector<std::unique_ptr<Item>> items;
    std::vector<bool> taken(found.size(), false);
    for (size_t i = 0; i < found.size(); ++i) {
        if (taken[i]) continue;
        auto item = std::make_unique<Item>();
        item->kind = found[i].kind;
        item->paths = {found[i].path};
        item->start = found[i].start;
        item->end = found[i].end;
        item->name = base_name(found[i].path);
        taken[i] = true;
        if (item->kind == "block file") {
            item->channel = channel_of(item->name);
            // Each round adds the earliest unused block file of the channel that follows on, then
            // looks again from the new end. With an end of 1000, starts from 999 to 1010 fit and
            // 1011 does not. The second of overlap makes up for the one added to the end above,
            // and the std::min keeps an end of 0 from wrapping.
            for (bool grew = true; grew;) {
                grew = false;
                size_t best = found.size();
                for (size_t k = 0; k < found.size(); ++k)
                    if (!taken[k] && found[k].kind == "block file" &&
                        channel_of(base_name(found[k].path)) == item->channel &&
                        found[k].start >= item->end - std::min(item->end, 1u) &&
                        found[k].start <= item->end + kArrayGapSeconds &&
                        (best == found.size() || found[k].start < found[best].start))
                        best = k;
                if (best < found.size()) {
                    taken[best] = true;
                    item->paths.push_back(found[best].path);
                    // A file that ends before the one it follows must not pull the end back.
                    item->end = std::max(item->end, found[best].end);
                    grew = true;
                }
            }
            if (item->paths.size() > 1) {
                item->kind = "array";
                // The name shows the first and the last file, while `channel` still comes from the
                // first name.
                item->name += " .. " + base_name(item->paths.back());
            }
        }
        items.push_back(std::move(item));
    }
    // By start time, and by name where two items start together, so the order is settled.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a->start != b->start ? a->start < b->start : a->name < b->name;
    });
    // Has to follow the sort, and the list must not be reordered afterwards, because requests find
    // an item by this number.
    for (size_t i = 0; i < items.size(); ++i) items[i]->id = static_cast<int>(i);
    return items;
}

// The reason the library left for the last failed call on this thread ("" for none).
std::string last_error() {
    // Has to be called on the thread of the failed call, and straight after it.
    char text[512] = "";
    ZOLP_GetLastError(text, sizeof(text));
    return text;
}

// Opens the item's handle and stream once; false (with item->why) when it does not open.
bool open_item(Item* item) {
    // The caller holds item->mutex. A second call only repeats the first one's result.
    if (item->opened) return item->stream != 0;
    item->opened = true;
    long h = 0;
    if (item->kind == "recording") {
        if (ZOLP_OpenFile(item->paths[0].c_str(), h, nullptr, nullptr) == 0) h = 0;
    } else if (item->kind == "block file") {
        if (ZOLP_OpenBlockFile(item->paths[0].c_str(), h, 0, nullptr, nullptr) == 0) h = 0;
    } else {
        for (const std::string& path : item->paths) {
            auto t = std::make_unique<TBlockFileTable>();
            // The path is copied below without its ending zero, so the zeros set here end it. The
            // size test keeps at least one of them by passing over a path that would fill the
            // whole field.
            std::memset(t.get(), 0, sizeof(TBlockFileTable));
            long one = 0;
            if (path.size() >= sizeof(t->szFilePath) ||
                ZOLP_OpenBlockFile(path.c_str(), one, 0, nullptr, nullptr) == 0)
                continue;
            // The tables carry UTC, with the end one past the last key frame's second, just as
            // scan_folder counts them.
            t->dwBeginTime = static_cast<ZOLP_DWORD>(ZOLP_GetStartTime(one) - kBlockClockAhead);
            t->dwEndTime = static_cast<ZOLP_DWORD>(ZOLP_GetEndTime(one) - kBlockClockAhead + 1);
            ZOLP_CloseFile(one);
            std::memcpy(t->szFilePath, path.c_str(), path.size());
            // The raw pointer is stored before the owner moves into `tables`; moving a unique_ptr
            // does not move what it points to.
            item->array.vecTables.push_back(t.get());
            item->tables.push_back(std::move(t));
        }
        // Files that do not open are passed over and the array is made of the rest, spanning from
        // the first table's begin to the last one's end. Only when none opens does the item fail.
        if (!item->tables.empty()) {
            item->array.dwBeginTime = item->tables.front()->dwBeginTime;
            item->array.dwEndTime = item->tables.back()->dwEndTime;
            if (ZOLP_OpenBlockFileArray(&item->array, h, nullptr, nullptr) == 0) h = 0;
        }
    }
    if (h == 0)
        item->why = item->tables.empty() && item->kind == "array" ? "none of its files opens"
                                                                  : last_error();
    // Kept even if no stream can be opened on it, so that the destructor closes it.
    item->handle = h;
    if (h != 0) {
        item->stream = ZOLP_OpenStream(h, 0, 0);
        if (item->stream == 0) item->why = last_error();
    }
    return item->stream != 0;
}

// ---- The server ------------------------------------------------------------------------------

class Server {
public:
    Server(std::string root, std::string token, std::vector<std::unique_ptr<Item>> items)
        : root_(std::move(root)), token_(std::move(token)), items_(std::move(items)) {
        // mkdtemp writes the folder's name over the X's, so both patterns are writable arrays. The
        // first try is under TMPDIR when that is an absolute path, the second under /tmp; if both
        // fail, `work_` stays empty and Ready() says so.
        char work[] = "/tmp/zolplay-serve-XXXXXX";
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/zolplay-serve-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) != nullptr)
            work_ = buf.data();
        else if (::mkdtemp(work) != nullptr)
            work_ = work;
    }
    ~Server() {
        // The stream goes before the handle it was opened on, and the tables of an array are still
        // alive here, as members are destroyed after this body. The sheets must be gone before
        // rmdir, which removes only an empty folder.
        for (auto& item : items_) {
            if (item->stream != 0) ZOLP_CloseStream(item->stream);
            if (item->handle != 0) ZOLP_CloseFile(item->handle);
            if (!item->sheet_path.empty()) ::unlink(item->sheet_path.c_str());
        }
        if (!work_.empty()) ::rmdir(work_.c_str());
    }

    httplib::Server& http() { return http_; }
    bool Ready() const { return !work_.empty(); }

    // Sets up limits, headers and routes; it has to run before the server starts to listen. The
    // handlers run on the pool's threads, so what they share is either fixed after construction,
    // atomic, or under an item's mutex.
    void Routes() {
        http_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        http_.set_payload_max_length(kMaxBody);
        http_.set_read_timeout(10);
        http_.set_write_timeout(30);
        http_.set_keep_alive_max_count(1000);
        // Sent with every answer. The policy allows scripts and styles from this server only and
        // none written inside the page, so they have to come from /app.js and /style.css.
        http_.set_default_headers({
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"},
            {"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
             "media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; "
             "base-uri 'none'; form-action 'none'"},
        });
        // Runs before the routes, so the handlers below need no check of their own, and a new
        // route is covered as well. Handled ends the request with the answer set here.
        http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.method != "GET" && req.method != "HEAD") {
                Plain(res, 405, "only GET requests are served\n");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!Authorized(req)) {
                Plain(res, 403, "forbidden: the link printed by zolplay serve is needed\n");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Fills in only answers without a text, such as an unknown path; the reasons written by
        // the handlers stay as they are.
        http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) {
                res.set_content(res.status == 404 ? "not found\n" : "refused\n", "text/plain");
            }
        });
        http_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler above has let the request through already. The cookie gets the server's
            // own token and not the text of the request, and the redirect loads the page again
            // without the parameter.
            if (req.has_param("token")) {
                // The token moves into a cookie, and out of the address bar.
                res.set_header("Set-Cookie", std::string(kCookie) + "=" + token_ +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
                res.set_redirect("/");
                return;
            }
            res.set_content(kServePage, "text/html; charset=utf-8");
        });
        http_.Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kServeScript, "text/javascript; charset=utf-8");
        });
        http_.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kServeStyle, "text/css; charset=utf-8");
        });
        // Describing an item opens it, so the first request for the list opens them all and can
        // take longer than later ones.
        http_.Get("/api/items", [this](const httplib::Request&, httplib::Response& res) {
            Json::Value list(Json::arrayValue);
            for (auto& item : items_) list.append(Describe(item.get()));
            Json(res, list);
        });
        // -1 asks for the init segment. In this route and those below, at most nine digits are
        // matched, so the largest number, 999999999, still fits an int.
        http_.Get(
            R"(/api/items/(\d{1,9})/init\.mp4)",
            [this](const httplib::Request& req, httplib::Response& res) { Segment(req, res, -1); });
        http_.Get(R"(/api/items/(\d{1,9})/fragment/(\d{1,9})\.m4s)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      Segment(req, res, std::atoi(req.matches[2].str().c_str()));
                  });
        http_.Get(R"(/api/items/(\d{1,9})/sheet\.png)",
                  [this](const httplib::Request& req, httplib::Response& res) { Sheet(req, res); });
        http_.Get(R"(/api/items/(\d{1,9})/track\.(csv|gpx|kml|geojson))",
                  [this](const httplib::Request& req, httplib::Response& res) { Track(req, res); });
        http_.Get(
            R"(/api/items/(\d{1,9})/export\.mp4)",
            [this](const httplib::Request& req, httplib::Response& res) { Export(req, res); });
    }

private:
    // A slot among the bounded number of streams made at once.
    class Slot {
    public:
        // Adds first and looks at the count from before: 31 gets the last of the 32 slots, 32 gets
        // none and is given back. A test followed by an add would let two threads take the same
        // last slot.
        explicit Slot(std::atomic<int>* count) : count_(count) {
            held_ = count_->fetch_add(1) < kMaxStreams;
            if (!held_) count_->fetch_sub(1);
        }
        // Only a slot that was held is given back; the constructor has already undone the other
        // case.
        ~Slot() {
            if (held_) count_->fetch_sub(1);
        }
        bool Held() const { return held_; }

    private:
        std::atomic<int>* count_;
        bool held_ = false;
    };

    static void Plain(httplib::Response& res, int status, const std::string& text) {
        res.status = status;
        res.set_content(text, "text/plain; charset=utf-8");
    }

    // A reason of the library as the page may see it: it says nothing about the machine beyond
    // the item, so its files are named by their names alone and the server's folders not at all.
    // With `line`, ended by a line feed.
    std::string Reason(const Item* item, std::string why, bool line = true) const {
        // The search goes on behind the text put in, so a replacement that contains the searched
        // text cannot loop. An empty text would match at every place and is passed over.
        auto replace = [&why](const std::string& what, const std::string& with) {
            if (what.empty()) return;
            for (size_t at = why.find(what); at != std::string::npos;
                 at = why.find(what, at + with.size()))
                why.replace(at, what.size(), with);
        };
        for (const std::string& path : item->paths) replace(path, base_name(path));
        // Each folder is replaced with its slash first: "ROOT/x" becomes "x". In the other order
        // it would read "the folder served/x".
        replace(work_ + "/", "");
        replace(work_, "the server's working folder");
        replace(root_ + "/", "");
        replace(root_, "the folder served");
        if (why.empty()) why = "the library gave no reason";
        return line ? why + "\n" : why;
    }

    static void Json(httplib::Response& res, const Json::Value& value) {
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        res.set_content(Json::writeString(w, value), "application/json");
    }

    // Looks at every character even after a difference, so the time taken does not tell how much
    // of the start was right. Only a different length ends it early.
    static bool SameText(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        unsigned char diff = 0;
        for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
        return diff == 0;
    }

    // Either the link's parameter or the cookie is enough: the first request brings the parameter,
    // and those of the page bring the cookie.
    bool Authorized(const httplib::Request& req) const {
        if (req.has_param("token") && SameText(req.get_param_value("token"), token_)) return true;
        for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
            const std::string cookies = req.get_header_value("Cookie", i);
            size_t at = 0;
            // Splits "a=1; zolp_token=T" at the semicolons and drops the spaces before each pair.
            // The prefix includes the '=', so a cookie whose name merely begins the same way does
            // not count.
            while (at < cookies.size()) {
                size_t end = cookies.find(';', at);
                if (end == std::string::npos) end = cookies.size();
                std::string pair = cookies.substr(at, end - at);
                pair.erase(0, pair.find_first_not_of(' '));
                const std::string prefix = std::string(kCookie) + "=";
                if (pair.compare(0, prefix.size(), prefix) == 0 &&
                    SameText(pair.substr(prefix.size()), token_))
                    return true;
                at = end + 1;
            }
        }
        return false;
    }

    // The item a request names by its id; null (404 sent) for none.
    Item* Find(const httplib::Request& req, httplib::Response& res) {
        const long id = std::atol(req.matches[1].str().c_str());
        if (id < 0 || static_cast<size_t>(id) >= items_.size()) {
            Plain(res, 404, "no such item\n");
            return nullptr;
        }
        return items_[static_cast<size_t>(id)].get();
    }

    // Opens the item; false (an answer sent) when it cannot be read.
    bool Open(Item* item, httplib::Response& res) {
        // Held during the opening, so two first requests for one item do not both open it: the
        // second waits and finds it done.
        std::lock_guard<std::mutex> lock(item->mutex);
        if (open_item(item)) return true;
        Plain(res, 404, "the item cannot be read: " + Reason(item, item->why));
        return false;
    }

    Json::Value Describe(Item* item) {
        // An item that does not open is still listed, with its reason under "error" and without
        // the fields that need a stream.
        Json::Value v;
        v["id"] = item->id;
        v["kind"] = item->kind;
        v["name"] = item->name;
        v["channel"] = item->channel;
        v["files"] = static_cast<int>(item->paths.size());
        std::lock_guard<std::mutex> lock(item->mutex);
        if (!open_item(item)) {
            v["error"] = "cannot be read: " + Reason(item, item->why, false);
            return v;
        }
        std::vector<char> type(static_cast<size_t>(ZOLP_GetStreamType(item->stream, nullptr, 0)) +
                               1);
        ZOLP_GetStreamType(item->stream, type.data(), static_cast<int>(type.size()));
        v["type"] = type.data();
        // Told from the codec names in the stream's MIME type: "hvc1" stands for H.265 and "mp4a"
        // for sound.
        v["coding"] = std::strstr(type.data(), "hvc1") != nullptr ? "H.265" : "H.264";
        v["sound"] = std::strstr(type.data(), "mp4a") != nullptr;
        Json::Value frags(Json::arrayValue);
        const int count = ZOLP_GetStreamFragmentCount(item->stream);
        double duration = 0;
        for (int i = 0; i < count; ++i) {
            ZOLP_STREAM_FRAGMENT f{};
            if (ZOLP_GetStreamFragment(item->stream, i, &f) == 0) continue;
            if (i == 0) v["start"] = static_cast<Json::UInt>(f.utc);
            Json::Value one;
            // From microseconds to seconds: 2500000 becomes 2.5.
            one["start"] = static_cast<double>(f.start_us) / 1e6;
            one["duration"] = static_cast<double>(f.duration_us) / 1e6;
            frags.append(one);
            // The end of the fragment that reaches furthest, so gaps between fragments count
            // towards the duration.
            duration = std::max(duration, static_cast<double>(f.start_us + f.duration_us) / 1e6);
        }
        v["fragments"] = frags;
        v["duration"] = duration;
        // A recording is not asked for a track at all. For the others a call without a buffer is
        // enough, since only the size matters here.
        v["track"] = item->kind != "recording" &&
                     ZOLP_GetTrackText(item->handle, ZOLP_TRACK_CSV, nullptr, 0) > 0;
        return v;
    }

    // The init segment (`index` -1) or a fragment, made as the client reads it.
    void Segment(const httplib::Request& req, httplib::Response& res, int index) {
        Item* item = Find(req, res);
        if (item == nullptr || !Open(item, res)) return;
        // The init segment's -1 lies below any count and passes.
        if (index >= ZOLP_GetStreamFragmentCount(item->stream)) {
            Plain(res, 404, "no such fragment\n");
            return;
        }
        auto slot = std::make_shared<Slot>(&streams_);
        if (!slot->Held()) {
            Plain(res, 503, "too many streams at once; try again\n");
            return;
        }
        // Made whole before the answer starts, so a fragment that cannot be made is an error
        // and not a cut answer; a fragment is a few seconds of footage.
        std::string bytes;
        // The library hands over the bytes in pieces; `user` is the string below, which collects
        // them.
        auto add = [](const unsigned char* data, int size, void* user) {
            static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(data),
                                                    static_cast<size_t>(size));
            return 1;
        };
        const long stream = item->stream;
        const int rc = index < 0 ? ZOLP_WriteStreamInit(stream, add, &bytes)
                                 : ZOLP_WriteStreamFragment(stream, index, add, &bytes);
        // The item did open earlier, so a failure now is put down to its files having changed: 410
        // and not 404.
        if (rc != 1) {
            Plain(res, 410,
                  "the item's files no longer read as they did: " + Reason(item, last_error()));
            return;
        }
        res.set_content(bytes, "video/mp4");
    }

    void Sheet(const httplib::Request& req, httplib::Response& res) {
        Item* item = Find(req, res);
        if (item == nullptr || !Open(item, res)) return;
        Slot slot(&streams_);
        if (!slot.Held()) {
            Plain(res, 503, "too many streams at once; try again\n");
            return;
        }
        std::string png;
        int thumbs = 0, every = 0;
        std::string why;
        {
            // Held while the sheet is drawn: a second request for it waits and then gets the same
            // file instead of drawing it again. Other requests that open or describe this item
            // wait as well.
            std::lock_guard<std::mutex> lock(item->mutex);
            if (!item->sheet_made) {
                item->sheet_made = true;
                // At least one second, so that an item without length still gives a usable
                // spacing.
                const uint32_t span = item->end > item->start ? item->end - item->start : 1;
                // Rounded up so that 12 steps cover the whole span: 3600 s give a thumbnail every
                // 300 s, and 3601 s one every 301 s.
                item->sheet_every =
                    std::max<int>(1, static_cast<int>((span + kSheetThumbs - 1) / kSheetThumbs));
                item->sheet_path = work_ + "/sheet-" + std::to_string(item->id) + ".png";
                item->sheet_thumbs = ZOLP_ExportContactSheet(item->handle, item->sheet_path.c_str(),
                                                             item->sheet_every, kSheetThumbs);
                if (item->sheet_thumbs <= 0) item->sheet_why = last_error();
            }
            thumbs = item->sheet_thumbs;
            every = item->sheet_every;
            if (thumbs > 0) png = ReadFile(item->sheet_path);
            why = item->sheet_why;
        }
        // Empty when no thumbnail was drawn and also when the picture could not be read back.
        if (png.empty()) {
            Plain(res, 404, "no thumbnails for this item: " + Reason(item, why));
            return;
        }
        // The picture alone does not tell how many thumbnails it holds or how far apart they lie
        // in time; these two headers do.
        res.set_header("X-Thumbnails", std::to_string(thumbs));
        res.set_header("X-Thumbnail-Seconds", std::to_string(every));
        res.set_content(png, "image/png");
    }

    void Track(const httplib::Request& req, httplib::Response& res) {
        Item* item = Find(req, res);
        if (item == nullptr || !Open(item, res)) return;
        const std::string ext = req.matches[2].str();
        const int format = ext == "gpx"       ? ZOLP_TRACK_GPX
                           : ext == "kml"     ? ZOLP_TRACK_KML
                           : ext == "geojson" ? ZOLP_TRACK_GEOJSON
                                              : ZOLP_TRACK_CSV;
        // Asks for the size first. It counts the ending zero, which is why one byte less is sent
        // below.
        const int need = ZOLP_GetTrackText(item->handle, format, nullptr, 0);
        if (need <= 0) {
            Plain(res, 404, "this item has no position track: " + Reason(item, last_error()));
            return;
        }
        std::vector<char> text(static_cast<size_t>(need));
        // A different size from the first call means that the track changed in between, and the
        // text is then not used.
        if (ZOLP_GetTrackText(item->handle, format, text.data(), need) != need) {
            Plain(res, 410,
                  "the item's files no longer read as they did: " + Reason(item, last_error()));
            return;
        }
        // Indexed by the ZOLP_TRACK_ value, so the order here must follow those constants.
        const char* types[] = {"application/gpx+xml", "application/vnd.google-earth.kml+xml",
                               "application/geo+json", "text/csv"};
        // CSV is sent without a file name, so a browser is told to save only the other formats.
        if (ext != "csv") Attachment(res, item, "." + ext);
        res.set_content(text.data(), static_cast<size_t>(need - 1), types[format]);
    }

    // The MP4 of the item, or of `from`..`to` (UTC seconds) of it.
    void Export(const httplib::Request& req, httplib::Response& res) {
        Item* item = Find(req, res);
        if (item == nullptr || !Open(item, res)) return;
        // 0 stands for a bound that was not given, and is passed on to the library as it is.
        uint32_t from = 0, to = 0;
        if (!Seconds(req, "from", &from) || !Seconds(req, "to", &to)) {
            Plain(res, 400, "from and to are UTC seconds\n");
            return;
        }
        // Held until the function returns, so it covers the export as well as the reading back.
        Slot slot(&streams_);
        if (!slot.Held()) {
            Plain(res, 503, "too many streams at once; try again\n");
            return;
        }
        // A number of its own for each export, so that two running at once do not write the same
        // file.
        const std::string path =
            work_ + "/export-" + std::to_string(exports_.fetch_add(1)) + ".mp4";
        const int rc = ZOLP_ExportMp4(item->handle, path.c_str(), from, to, nullptr, nullptr);
        // Code and reason are read before the file is read back and removed, while they still
        // belong to the export.
        const int code = ZOLP_GetLastError(nullptr, 0);
        const std::string why = last_error();
        // The whole file goes into memory, so it can be removed at once and leaves nothing behind
        // in the working folder.
        std::string bytes = rc == 1 ? ReadFile(path) : std::string();
        ::unlink(path.c_str());
        if (bytes.empty()) {
            if (rc == 1)
                Plain(res, 500, "the MP4 made could not be read back\n");
            else if (code == ZOLP_ERROR_NOTHING)
                Plain(res, 404, "no footage in that range: " + Reason(item, why));
            else
                Plain(res, code == ZOLP_ERROR_INPUT ? 410 : 500,
                      "the MP4 was not made: " + Reason(item, why));
            return;
        }
        Attachment(res, item, ".mp4");
        res.set_content(bytes, "video/mp4");
    }

    static bool Seconds(const httplib::Request& req, const char* name, uint32_t* out) {
        // A missing parameter is no error: `out` keeps the caller's default.
        if (!req.has_param(name)) return true;
        const std::string text = req.get_param_value(name);
        // Ten digits are what the largest value, 4294967295, has. Ten nines still fit the 64-bit
        // sum and are refused below.
        if (text.empty() || text.size() > 10) return false;
        unsigned long long v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > UINT32_MAX) return false;
        *out = static_cast<uint32_t>(v);
        return true;
    }

    static void Attachment(httplib::Response& res, const Item* item, const std::string& ext) {
        // The first file's name, reduced to letters, digits, '-', '_' and '.'.
        std::string name = base_name(item->paths[0]);
        // "cam 1.tmm" with ".gpx" becomes "cam_1.gpx". Replacing the other characters also keeps
        // quotes and line breaks out of the header.
        name = name.substr(0, name.rfind('.'));
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + ext + "\"");
    }

    // Returns an empty string when the file cannot be opened; the callers take that for a failure.
    static std::string ReadFile(const std::string& path) {
        std::string out;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return out;
    }

    std::string root_;
    std::string token_;
    // The list itself does not change after construction, so the handlers look items up in it
    // without a lock.
    std::vector<std::unique_ptr<Item>> items_;
    std::string work_;  // a private folder for contact sheets and exports being sent
    httplib::Server http_;
    std::atomic<int> streams_{0};
    std::atomic<long> exports_{0};
};

// The pipe SIGINT and SIGTERM write to; the server's stop thread reads it.
int g_stop_pipe[2] = {-1, -1};

// Runs as a signal handler, where little more than write() is allowed. It puts errno back because
// the code it interrupted may be about to read it. The pipe must exist before the handler is
// installed.
void stop_requested(int) {
    const int saved = errno;
    const char byte = 1;
    if (::write(g_stop_pipe[1], &byte, 1) < 0) {
        // The pipe is full: a stop is already pending.
    }
    errno = saved;
}

// 24 random bytes become 48 hexadecimal digits. getrandom may give fewer bytes than asked for,
// hence the loop; "" means failure, and the caller then does not serve.
std::string random_token() {
    unsigned char raw[24];
    size_t got = 0;
    while (got < sizeof(raw)) {
        const ssize_t n = ::getrandom(raw + got, sizeof(raw) - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char c : raw) {
        // The high half comes first: the byte 0x3f is written as "3f".
        token += kHex[c >> 4];
        token += kHex[c & 15];
    }
    return token;
}

bool parse_port(const std::string& text, int* out) {
    // At most five digits, so the sum stays below 100000 and cannot overflow. 0 is a valid answer
    // and asks for any free port; on failure `out` is left alone.
    if (text.empty() || text.size() > 5) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 65535) return false;
    *out = v;
    return true;
}

}  // namespace

// The order matters: the folder is resolved and scanned, the port is bound, the stop pipe and
// handlers are set up, and only then is the link printed and served. It returns 0 after a stop, 1
// when something could not be set up and 2 for bad usage.
int cmd_serve(const std::vector<std::string>& args) {
    static const char kUsage[] = "usage: zolplay serve DIR [--bind ADDR] [--port N]";
    std::string dir, bind = "127.0.0.1";
    bool bind_given = false;
    int port = kDefaultPort;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--bind" && i + 1 < args.size()) {
            bind = args[++i];
            bind_given = true;
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            if (!parse_port(args[++i], &port)) {
                std::fprintf(stderr, "zolplay: --port needs a port number (0 to 65535)\n");
                return 2;
            }
        } else if (dir.empty() && args[i].rfind("--", 0) != 0) {
            dir = args[i];
        } else {
            std::fprintf(stderr, "%s\n", kUsage);
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    char resolved[PATH_MAX];
    struct stat st;
    // The resolved path becomes the root, because scan_folder compares it with the files' resolved
    // paths.
    if (::realpath(dir.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "zolplay: %s is not a folder\n", dir.c_str());
        return 1;
    }
    const std::string token = random_token();
    if (token.empty()) {
        std::fprintf(stderr, "zolplay: no random numbers for the access token\n");
        return 1;
    }
    Server server(resolved, token, scan_folder(resolved));
    if (!server.Ready()) {
        std::fprintf(stderr, "zolplay: cannot make a working folder: %s\n", std::strerror(errno));
        return 1;
    }
    server.Routes();
    // Said only when an address was given that is not one of these names for the machine itself.
    if (bind_given && bind != "127.0.0.1" && bind != "localhost" && bind != "::1")
        std::fprintf(stderr,
                     "zolplay: warning: serving on %s: anyone who can reach this address and "
                     "has the link can watch the footage of %s\n",
                     bind.c_str(), resolved);
    int bound = port;
    // Bound before the link is printed: with port 0 the number is known only now, and it is
    // `bound`, not `port`, that goes into the link.
    if (port == 0) {
        bound = server.http().bind_to_any_port(bind);
    } else if (!server.http().bind_to_port(bind, port)) {
        bound = -1;
    }
    if (bound <= 0) {
        std::fprintf(stderr, "zolplay: cannot listen on %s port %d\n", bind.c_str(), port);
        return 1;
    }
    // SIGINT and SIGTERM end the server from a thread of its own, whichever thread of the
    // process (the library's too) the signal reaches: the handler only writes to a pipe.
    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "zolplay: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction on_stop {};
    on_stop.sa_handler = stop_requested;
    // Lets system calls that the signal interrupts in other threads go on where the system can
    // restart them.
    on_stop.sa_flags = SA_RESTART;
    sigemptyset(&on_stop.sa_mask);
    ::sigaction(SIGINT, &on_stop, nullptr);
    ::sigaction(SIGTERM, &on_stop, nullptr);
    // Sleeps in read() until a byte arrives, then makes listen_after_bind() return. stop() is
    // called here because it is not something a signal handler may do.
    std::thread waiter([&server] {
        char byte = 0;
        while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        server.http().stop();
    });
    // An IPv6 address needs brackets in a link, or its colons would run into the port: ::1 becomes
    // [::1].
    const std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
    std::printf("zolplay: serving %s at http://%s:%d/?token=%s\n", resolved, host.c_str(), bound,
                token.c_str());
    // The next call blocks until the stop, so without this the link could stay in the buffer when
    // standard output is not a terminal.
    std::fflush(stdout);
    server.http().listen_after_bind();
    // Ends the waiter when the server stopped by itself.
    stop_requested(0);
    // The thread holds a reference to `server`, so it must have ended before `server` is destroyed
    // on return.
    waiter.join();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    return 0;
}

}  // namespace zolplay
