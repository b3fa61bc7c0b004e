#pragma once

// Keys the operator typed while an action blocked the window are dropped, not carried out
// after it; the clicks queued with them are kept.

#include <cstdint>

#include <QAbstractNativeEventFilter>

class QWidget;
struct xcb_connection_t;

class QueuedKeyDrop : public QAbstractNativeEventFilter {
public:
    // Watches the keys of the X connection the application runs on; on another platform it
    // does nothing, and the keys wait in the queue with the clicks.
    explicit QueuedKeyDrop(QWidget& window);

    // Every key the X server has queued for the application up to now is dropped when it
    // comes to be handled; the keys after it are handled as ever.
    void DropKeysQueuedSoFar();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& Window;
    xcb_connection_t* Connection = nullptr;
    std::uint32_t EndMarkType = 0;
    std::uint32_t EndMarksSent = 0;
    std::uint32_t EndMarksHandled = 0;
};
