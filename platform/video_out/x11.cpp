// X11 windows: an HWND that is not a memory surface is an X11 window id on $DISPLAY.
//
// Every drawer has its own Display connection; client rectangles asked for without a drawer
// are read on one shared connection. All our Xlib calls run under g_trap_mutex with our error
// handler installed for their length, so errors on our connections are recorded instead of
// ending the process, and errors on the host's connections go on to the host's handlers. A
// drawer's pictures are not followed by a round trip: an error they cause is read, and
// recorded, by the next call on the same connection, which then fails. A connection whose server
// has gone is marked broken by its own I/O exit handler and is not used again.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/debug_output.h"
#include "platform/video_out/window_backend.h"

namespace zolp::video {
namespace {

constexpr uintptr_t kMaxXid = 0x1FFFFFFF;  // X resource ids leave the top three bits clear

std::mutex g_trap_mutex;
Display* g_trap_display = nullptr;  // the connection whose errors the trap records
int g_trap_error = 0;               // first error code seen in the current trap
XErrorHandler g_previous_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
    if (display == g_trap_display) {
        if (g_trap_error == 0) g_trap_error = event->error_code;
        return 0;
    }
    return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

// Xlib's own I/O error handler ends the process; for our connection this one returns, and the
// connection's exit handler (Connection::open) marks it broken instead.
int trap_io_handler(Display* display) {
    if (display == g_trap_display) return 0;
    return g_previous_io_handler != nullptr ? g_previous_io_handler(display) : 0;
}

// One batch of calls on one of our connections. The lock also serialises every use of our
// connections, so none of them is ever used by two threads at once.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : lock_(g_trap_mutex) {
        g_trap_display = display;
        g_trap_error = 0;
        g_previous_handler = XSetErrorHandler(trap_handler);
        g_previous_io_handler = XSetIOErrorHandler(trap_io_handler);
    }
    ~ErrorTrap() {
        // Put the previous handlers back, unless someone installed others meanwhile.
        XErrorHandler current = XSetErrorHandler(g_previous_handler);
        if (current != trap_handler) XSetErrorHandler(current);
        XIOErrorHandler current_io = XSetIOErrorHandler(g_previous_io_handler);
        if (current_io != trap_io_handler) XSetIOErrorHandler(current_io);
        g_trap_display = nullptr;
    }
    int error() const { return g_trap_error; }

private:
    std::lock_guard<std::mutex> lock_;
};

// A Display connection that survives its server going away.
struct Connection {
    Display* display = nullptr;
    std::atomic<bool> broken{false};

    bool open() {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) return false;
        XSetIOErrorExitHandler(
            display, [](Display*, void* self) { static_cast<Connection*>(self)->broken = true; },
            this);
        return true;
    }
    bool usable() const { return display != nullptr && !broken; }
    ~Connection();
};

Connection::~Connection() {
    if (display == nullptr) return;
    ErrorTrap trap(display);  // closing flushes: late errors land in the trap
    XCloseDisplay(display);
}

// The connection for client rectangles, opened on first use and again after its server went.
// Never destroyed: a thread still drawing when the process ends finds it.
std::unique_ptr<Connection>& query_connection() {  // used under g_trap_mutex only
    static auto* c = new std::unique_ptr<Connection>;
    return *c;
}

bool window_id(HWND window, Window* id) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(window);
    if (v == 0 || v > kMaxXid) return false;
    *id = static_cast<Window>(v);
    return true;
}

// The scaler's name for the window's pixel layout; AV_PIX_FMT_NONE when we do not draw it.
AVPixelFormat format_of(const XImage* image) {
    const bool lsb = image->byte_order == LSBFirst;
    const unsigned long r = image->red_mask, g = image->green_mask, b = image->blue_mask;
    switch (image->bits_per_pixel) {
        case 32:
            if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
                return lsb ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_0RGB;
            if (r == 0xFF && g == 0xFF00 && b == 0xFF0000)
                return lsb ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_0BGR;
            break;
        case 24:
            if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
                return lsb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24;
            if (r == 0xFF && g == 0xFF00 && b == 0xFF0000)
                return lsb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR24;
            break;
        case 16:
            if (r == 0xF800 && g == 0x7E0 && b == 0x1F)
                return lsb ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_RGB565BE;
            if (r == 0x7C00 && g == 0x3E0 && b == 0x1F)
                return lsb ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_RGB555BE;
            break;
        default:
            break;
    }
    return AV_PIX_FMT_NONE;
}

// Pictures go to the server without a round trip: a shared-memory put asks for a completion
// event, and the next buffer() waits for it (reading what has arrived, and syncing only when it
// has not) before the pixels are written again; a plain put is copied out by Xlib at once. The
// window's expose, size and destroy notices arrive on the same connection and are read then too.
class X11Target final : public WindowTarget {
public:
    X11Target(std::unique_ptr<Connection> c, Window w, const XWindowAttributes& attr, bool shm)
        : conn_(std::move(c)),
          window_(w),
          visual_(attr.visual),
          depth_(attr.depth),
          shm_(shm),
          width_(attr.width),
          height_(attr.height) {
        ErrorTrap trap(conn_->display);
        gc_ = XCreateGC(conn_->display, window_, 0, nullptr);
        // Other clients' masks on the window are their own: this adds ours beside them.
        XSelectInput(conn_->display, window_, ExposureMask | StructureNotifyMask);
        if (shm_) completion_type_ = XShmGetEventBase(conn_->display) + ShmCompletion;
        XSync(conn_->display, False);
    }

    // On a broken connection the calls below only free our side of things.
    ~X11Target() override {
        ErrorTrap trap(conn_->display);
        if (conn_->usable() && !gone_) XSelectInput(conn_->display, window_, NoEventMask);
        release_image();
        if (gc_ != nullptr) XFreeGC(conn_->display, gc_);
        if (conn_->usable()) XSync(conn_->display, False);
    }

    uint8_t* buffer(int width, int height, int* stride, int* pixel_format) override {
        if (!conn_->usable()) return nullptr;
        ErrorTrap trap(conn_->display);
        read_events();
        if (shm_busy_) {
            XSync(conn_->display, False);  // rare: the last picture is not taken yet
            read_events();
            shm_busy_ = false;  // a put that failed sends no completion, only its error
        }
        if (gone_ || trap.error() != 0 || !conn_->usable()) return nullptr;
        if (image_ == nullptr || image_->width != width || image_->height != height) {
            release_image();
            if (!make_image(width, height)) return nullptr;
        }
        redraw_ = false;  // what this picture is drawn over is covered by it
        *stride = image_->bytes_per_line;
        *pixel_format = format_;
        return reinterpret_cast<uint8_t*>(image_->data);
    }

    bool present(int x, int y) override {
        if (!conn_->usable() || image_ == nullptr) return false;
        ErrorTrap trap(conn_->display);
        if (shm_attached_) {
            XShmPutImage(conn_->display, window_, gc_, image_, 0, 0, x, y, image_->width,
                         image_->height, True);
            shm_busy_ = true;
        } else {
            XPutImage(conn_->display, window_, gc_, image_, 0, 0, x, y, image_->width,
                      image_->height);
        }
        XFlush(conn_->display);
        return trap.error() == 0 && conn_->usable();
    }

    bool client_rect(Rect* rect) override {
        if (!conn_->usable()) return false;
        ErrorTrap trap(conn_->display);
        read_events();
        if (gone_ || !conn_->usable()) return false;
        *rect = Rect{0, 0, width_, height_};
        return true;
    }

    bool take_redraw() override {
        if (!conn_->usable()) return false;
        ErrorTrap trap(conn_->display);
        read_events();
        const bool redraw = redraw_ && !gone_;
        redraw_ = false;
        return redraw;
    }

private:
    // Called inside a trap.
    bool make_image(int width, int height) {
        Display* d = conn_->display;
        if (shm_) {
            image_ = XShmCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                                     &shm_info_, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height));
            if (image_ != nullptr && attach_shm()) {
                format_ = format_of(image_);
                if (format_ != AV_PIX_FMT_NONE) return true;
            }
            release_image();
            shm_ = false;  // the server cannot share memory with us: plain images from now on
        }
        image_ = XCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                              static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        if (image_ == nullptr) return false;
        format_ = format_of(image_);
        if (format_ == AV_PIX_FMT_NONE) {
            debug_printf("video_out: window pixel layout not supported (%d bits)\r\n",
                         image_->bits_per_pixel);
            release_image();
            return false;
        }
        pixels_.assign(static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(height),
                       0);
        image_->data = reinterpret_cast<char*>(pixels_.data());
        return true;
    }

    // What the server has sent so far, without waiting for more. Called inside a trap.
    void read_events() {
        Display* d = conn_->display;
        while (conn_->usable() && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (shm_ && e.type == completion_type_) {
                shm_busy_ = false;
            } else if (e.type == Expose) {
                redraw_ = true;
            } else if (e.type == ConfigureNotify && e.xconfigure.window == window_) {
                if (e.xconfigure.width != width_ || e.xconfigure.height != height_) redraw_ = true;
                width_ = e.xconfigure.width;
                height_ = e.xconfigure.height;
            } else if (e.type == DestroyNotify && e.xdestroywindow.window == window_) {
                gone_ = true;
            }
        }
    }

    bool attach_shm() {
        const size_t bytes = static_cast<size_t>(image_->bytes_per_line) * image_->height;
        shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_info_.shmid < 0) return false;
        shm_info_.shmaddr = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
        if (shm_info_.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm_info_.shmid, IPC_RMID, nullptr);
            shm_info_.shmaddr = nullptr;
            return false;
        }
        shm_info_.readOnly = False;
        image_->data = shm_info_.shmaddr;
        const int before = g_trap_error;
        const bool sent = XShmAttach(conn_->display, &shm_info_) != 0;
        XSync(conn_->display, False);
        // Marked for removal now: it goes once both sides have detached, even after a crash.
        shmctl(shm_info_.shmid, IPC_RMID, nullptr);
        shm_attached_ = sent && g_trap_error == before;
        if (!shm_attached_) g_trap_error = before;
        return shm_attached_;
    }

    void release_image() {
        if (image_ == nullptr) return;
        if (shm_info_.shmaddr != nullptr) {
            if (shm_attached_ && conn_->usable()) XShmDetach(conn_->display, &shm_info_);
            if (conn_->usable()) XSync(conn_->display, False);
            shmdt(shm_info_.shmaddr);
            shm_info_.shmaddr = nullptr;
            shm_attached_ = false;
        }
        image_->data = nullptr;  // the pixels are ours (or shared memory), not Xlib's
        XDestroyImage(image_);
        image_ = nullptr;
        pixels_.clear();
    }

    std::unique_ptr<Connection> conn_;
    const Window window_;
    Visual* const visual_;
    const int depth_;
    bool shm_;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_info_{};
    bool shm_attached_ = false;
    bool shm_busy_ = false;  // a shared-memory put whose completion has not been read
    int completion_type_ = -1;
    int width_;  // the window's size, from its notices
    int height_;
    bool redraw_ = false;
    bool gone_ = false;  // the window was destroyed
    std::vector<uint8_t> pixels_;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
};

class X11Backend final : public WindowBackend {
public:
    const char* name() const override { return "x11"; }
    bool claims(HWND window) const override { return window != nullptr; }

    // A shared connection found broken is replaced once, for a server that was restarted.
    bool client_rect(HWND window, Rect* rect) override {
        Window id;
        if (!window_id(window, &id)) return false;
        std::lock_guard<std::mutex> lock(query_mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!query_connection() || !query_connection()->usable()) {
                query_connection().reset();
                auto c = std::make_unique<Connection>();
                if (!c->open()) return false;
                query_connection() = std::move(c);
            }
            XWindowAttributes attr;
            ErrorTrap trap(query_connection()->display);
            const Status ok = XGetWindowAttributes(query_connection()->display, id, &attr);
            if (!query_connection()->usable()) continue;
            if (ok == 0 || trap.error() != 0) return false;
            *rect = Rect{0, 0, attr.width, attr.height};
            return true;
        }
        return false;
    }

    std::unique_ptr<WindowTarget> open_target(HWND window) override {
        Window id;
        if (!window_id(window, &id)) return nullptr;
        auto c = std::make_unique<Connection>();
        if (!c->open()) {
            debug_output("video_out: cannot open the X display\r\n");
            return nullptr;
        }
        XWindowAttributes attr;
        bool shm = false;
        {
            ErrorTrap trap(c->display);
            if (XGetWindowAttributes(c->display, id, &attr) == 0 || trap.error() != 0 ||
                !c->usable()) {
                return nullptr;  // not a window: nothing is drawn
            }
            shm = XShmQueryExtension(c->display) != 0;
        }
        if (attr.visual == nullptr || attr.visual->c_class != TrueColor) {
            debug_output("video_out: window visual is not true colour\r\n");
            return nullptr;
        }
        return std::make_unique<X11Target>(std::move(c), id, attr, shm);
    }

private:
    std::mutex query_mutex_;  // taken before g_trap_mutex
};

}  // namespace

WindowBackend& x11_backend() {
    static X11Backend* backend = new X11Backend;  // never destroyed
    return *backend;
}

}  // namespace zolp::video
