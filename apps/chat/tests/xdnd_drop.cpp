// Drops files on an X window as a file manager would, through the XDND
// protocol: the end-to-end tests need a real drop, and xdotool only moves
// the pointer and presses buttons.
//
//   xdnd-drop WINDOW FILE...
//
// Offers the files as text/uri-list at the window's centre, hands the list
// over when the window asks for it, and exits 0 once the window says it took
// the drop; 1 when it refused or did not answer within ten seconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// XDND protocol version sent in the top byte of XdndEnter's second field, so 5 << 24 gives
// 0x05000000.
constexpr long xdnd_version = 5;

struct Atoms {
    Atom aware, enter, position, status, drop, finished, selection, action_copy, uri_list;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          action_copy(XInternAtom(d, "XdndActionCopy", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)) {}
};

// Builds a 32-bit ClientMessage with five long fields. Because the event mask is empty, X delivers
// it to the client that created `target`. The flush puts it on the wire at once, since the loop
// below may only be waiting on poll.
void send_message(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

// file:// URIs, one a line as text/uri-list wants; spaces and other bytes
// outside the unreserved set are escaped.
std::string uri_list(int count, char** files) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        char absolute[PATH_MAX];
        // realpath makes relative paths and symlinks absolute; a file that cannot be resolved is
        // skipped silently, so the list can end up empty and the drop still goes ahead.
        if (!realpath(files[i], absolute)) continue;
        out += "file://";
        for (const char* p = absolute; *p; ++p) {
            auto c = static_cast<unsigned char>(*p);
            // Letters, digits, "-._~" and the path separator stay as they are. A NUL never reaches
            // strchr, because the loop stops at the terminator.
            if (std::isalnum(c) || std::strchr("/-._~", c)) {
                out += char(c);
            } else {
                // Room for '%', two hex digits and the terminator; for example, a space becomes
                // "%20".
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                out += escaped;
            }
        }
        out += "\r\n";
    }
    return out;
}

// The next event, or false after the deadline.
bool next_event(Display* d, XEvent& e, std::chrono::steady_clock::time_point deadline) {
    // XPending comes first because Xlib may already hold buffered events that poll on the socket
    // would never report. Poll's result is not read: the loop checks again for queued events and
    // for the time left.
    while (!XPending(d)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, int(left.count()));
    }
    XNextEvent(d, &e);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: xdnd-drop WINDOW FILE...\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xdnd-drop: cannot open the display\n");
        return 1;
    }
    // Base 0 accepts decimal or "0x…" hex window ids; text that does not parse yields window 0,
    // which the attribute check below rejects.
    auto target = Window(std::strtoul(argv[1], nullptr, 0));
    Atoms atoms(d);
    std::string list = uri_list(argc - 2, argv + 2);

    // An unmapped 1×1 window serves as the drag source's id and as the selection owner. It must
    // own XdndSelection before Enter is sent, so that the target can ask it for the list.
    Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, atoms.selection, source, CurrentTime);

    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, target, &attributes)) {
        std::fprintf(stderr, "xdnd-drop: no window %s\n", argv[1]);
        return 1;
    }
    int x = 0, y = 0;
    Window child;
    // XdndPosition carries root coordinates, so the window's centre is translated; an 800×600
    // window gives its local point (400, 300) mapped to the root.
    XTranslateCoordinates(d, target, DefaultRootWindow(d), attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);

    // Bit 0 of the version field is clear, which means the types are listed in the last three
    // fields; only text/uri-list is offered.
    send_message(d, target, atoms.enter, long(source), xdnd_version << 24, long(atoms.uri_list), 0, 0);
    // x goes in the high 16 bits and y in the low 16 bits, so (100, 50) packs as 0x00640032. The
    // last field asks for a copy.
    send_message(d, target, atoms.position, long(source), 0, (long(x) << 16) | long(y), CurrentTime,
                 long(atoms.action_copy));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool dropped = false;
    XEvent e;
    while (next_event(d, e, deadline)) {
        // Only the first XdndStatus is acted on; Status messages that arrive after the drop are
        // ignored.
        if (e.type == ClientMessage && e.xclient.message_type == atoms.status && !dropped) {
            // Bit 0 of the second field is the target's accept flag.
            if (!(e.xclient.data.l[1] & 1)) {
                std::fprintf(stderr, "xdnd-drop: the window does not accept the files\n");
                return 1;
            }
            send_message(d, target, atoms.drop, long(source), 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (e.type == SelectionRequest) {
            XSelectionRequestEvent& request = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = d;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // A reply with no property tells the requestor that any target other than
            // text/uri-list is refused.
            reply.xselection.property = None;
            if (request.target == atoms.uri_list) {
                // A requestor that names no property gets the data stored under the target atom,
                // and the reply names that property.
                Atom property = request.property != None ? request.property : request.target;
                XChangeProperty(d, request.requestor, property, atoms.uri_list, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                reply.xselection.property = property;
            }
            XSendEvent(d, request.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == atoms.finished) {
            XCloseDisplay(d);
            return 0;
        }
    }
    // Reached when the deadline passes, whether or not Drop was sent.
    std::fprintf(stderr, "xdnd-drop: the window did not finish the drop\n");
    XCloseDisplay(d);
    return 1;
}
