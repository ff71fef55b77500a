// Starts a program under the X server of DISPLAY and times its window from exec: when the window named
// TITLE is mapped, when its first drawing lands, and when its content is complete (the first frame that
// equals the settled window, apart from a text caret). Then, idle for a second, its peak resident memory.
//   first_paint TITLE PROGRAM [ARGUMENT...]
// prints one line: map_ms=... first_draw_ms=... complete_ms=... frames=... peak_rss_kib=...
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {  // milliseconds
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Frame {
    double ms;
    std::vector<unsigned long> pixels;
};

// An image the server does not give yields an empty vector, which main still keeps as a frame.
std::vector<unsigned long> Grab(Display* display, Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    if (!image) {
        return pixels;
    }
    pixels.reserve(static_cast<size_t>(attributes.width) * attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            pixels.push_back(XGetPixel(image, x, y));
        }
    }
    XDestroyImage(image);
    return pixels;
}

// Grabs of different sizes count as wholly different: 1000 and 1200 pixels give 2200, far above
// the 64 that main tolerates, so a frame from before the window grew does not pass for the settled
// one.
size_t Differing(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) {
        return a.size() + b.size();
    }
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        n += a[i] != b[i];
    }
    return n;
}

bool Named(Display* display, Window window, const char* title) {
    char* name = nullptr;
    const bool same = XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0;
    XFree(name);
    return same;
}

// The kernel's line reads like "VmHWM: 5120 kB"; atol skips the blanks and stops at the unit,
// giving 5120. Without such a line, as for a process that has exited, the result is -1, so main
// calls this before it ends the program.
long PeakRssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;  // a window of the program may go away while we look at it
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TITLE PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    int damageEvent = 0, damageError = 0;
    if (!display || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "first_paint: no X display with the DAMAGE extension\n");
        return 1;
    }
    // Xlib's default handler would end this process at the first error.
    XSetErrorHandler(IgnoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // Waits until the server has taken the selection; without it the program could create its
    // window before CreateNotify is being reported.
    XSync(display, False);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        // Reached when exec fails; _exit leaves without running the exit handlers and stdio
        // flushes inherited from the parent.
        _exit(127);
    }
    Window target = 0;
    Damage targetDamage = 0;
    std::map<Window, Damage> damages;
    double mapMs = -1;
    std::vector<Frame> frames;
    Clock::time_point lastDamage = Clock::now();
    while (Since(start) < 20000) {
        // Quiet time counts once a first frame exists, so a slow start is bounded by the 20
        // seconds alone.
        if (!frames.empty() && Since(lastDamage) > 400) {
            break;  // settled: nothing drawn for 400 ms
        }
        // XPending also flushes the requests made below. The wait is capped at 20 ms so that both
        // time limits are checked while no event comes.
        if (!XPending(display)) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            // Damage is tracked from creation, before the title is looked at, so that drawing
            // around the map is caught. NonEmpty reports once and then stays silent until the
            // region is emptied.
            damages[event.xcreatewindow.window] =
                XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (event.type == MapNotify && !target && Named(display, event.xmap.window, argv[1])) {
            target = event.xmap.window;
            targetDamage = damages.count(target) ? damages[target] : 0;
            mapMs = Since(start);
        } else if (event.type == damageEvent + XDamageNotify) {
            const auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
            // Done for each window, and before the grab: it re-arms the report, so drawing that
            // lands during the grab brings another event and another frame.
            XDamageSubtract(display, notify->damage, None, None);
            if (target && notify->damage == targetDamage) {
                lastDamage = Clock::now();
                // The braces evaluate left to right, so the time is taken before the grab and
                // leaves its cost out.
                frames.push_back({Since(start), Grab(display, target)});
            }
        }
    }
    if (frames.empty()) {
        std::fprintf(stderr, "first_paint: no window named %s was drawn\n", argv[1]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    const Frame& settled = frames.back();
    double completeMs = settled.ms;
    // Takes the earliest frame close to the last one: with 5000, 12 and 0 differing pixels at 80,
    // 120 and 610 ms, the content is complete at 120.
    for (const Frame& frame : frames) {
        if (Differing(frame.pixels, settled.pixels) <= 64) {  // a caret that blinked meanwhile
            completeMs = frame.ms;
            break;
        }
    }
    sleep(1);
    const long peak = PeakRssKib(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("map_ms=%.1f first_draw_ms=%.1f complete_ms=%.1f frames=%zu peak_rss_kib=%ld\n", mapMs,
                frames.front().ms, completeMs, frames.size(), peak);
    XCloseDisplay(display);
    return 0;
}
