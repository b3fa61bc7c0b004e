#include "QueuedKeyDrop.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

namespace {

// The kind of the client message the application sends itself. The X server puts it into the
// application's event stream behind every key it has already queued there, in the order it
// took them, so it marks the end of those keys wherever they are waiting in Qt.
constexpr char EndMarkName[] = "_KASETRON_END_OF_QUEUED_KEYS";

constexpr std::uint8_t SentEventBit = 0x80;

constexpr char XcbPlatform[] = "xcb";

std::uint8_t KindOf(const xcb_generic_event_t* event)
{
    return event->response_type & static_cast<std::uint8_t>(~SentEventBit);
}

}  // namespace

QueuedKeyDrop::QueuedKeyDrop(QWidget& window)
    : Window(window)
{
    // The offscreen platform may answer for X too, with a connection of its own or none.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != XcbPlatform || x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::strlen(EndMarkName), EndMarkName);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    if (reply == nullptr)
        return;
    Connection = connection;
    EndMarkType = reply->atom;
    qGuiApp->installNativeEventFilter(this);
}

void QueuedKeyDrop::DropKeysQueuedSoFar()
{
    if (Connection == nullptr)
        return;
    xcb_client_message_event_t mark = {};
    mark.response_type = XCB_CLIENT_MESSAGE;
    mark.format = 32;
    mark.window = static_cast<xcb_window_t>(Window.winId());
    mark.type = EndMarkType;
    mark.data.data32[0] = ++EndMarksSent;
    xcb_send_event(Connection, 0, mark.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&mark));
    xcb_flush(Connection);
}

// Qt holds the keys back while an action runs and handles the end mark then (it is no operator
// input); the keys come to this filter only afterwards, when each is handled in its turn, all
// of them ahead of the newest mark. A mark handled before the newest one leaves the keys
// still dropped.
bool QueuedKeyDrop::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (KindOf(event)) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
        return EndMarksHandled != EndMarksSent;
    case XCB_CLIENT_MESSAGE: {
        const auto* mark = static_cast<const xcb_client_message_event_t*>(message);
        if (mark->type != EndMarkType)
            return false;
        EndMarksHandled = mark->data.data32[0];
        return true;
    }
    default:
        return false;
    }
}
