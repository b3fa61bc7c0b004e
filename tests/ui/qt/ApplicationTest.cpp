// Exceptions that reach the event loop: the application shows them and the program goes on.

#include <stdexcept>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "WindowTesting.h"

namespace {

// Sends a user event to an object whose handler throws, and checks that the application records
// the matching text and sendEvent returns normally; each case pairs a throwing function with its
// expected text.
class Thrower : public QObject {
public:
    explicit Thrower(std::function<void()> raise)
        : Raise(std::move(raise))
    {
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            Raise();
        return QObject::event(event);
    }

private:
    std::function<void()> Raise;
};

struct ThrownCase {
    const char* name;
    std::function<void()> raise;
    const char* shown;
};

void PrintTo(const ThrownCase& thrown, std::ostream* out)
{
    *out << thrown.name;
}

class UncaughtException : public ::testing::TestWithParam<ThrownCase> {};

TEST_P(UncaughtException, IsShownByTheApplication)
{
    auto& application = RecordingApplication::Instance();
    // The application is reached through a shared instance, so texts left by an earlier case would
    // break the exact list comparison below.
    application.Exceptions.clear();
    Thrower receiver(GetParam().raise);
    QEvent event(QEvent::User);

    // QObject::event returns true for a user event, so false means the handler never got that far.
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));

    EXPECT_EQ(application.Exceptions, QStringList{QString(GetParam().shown)});
}

// Each case name becomes part of a test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UncaughtException,
    ::testing::Values(ThrownCase{"StandardException", [] { throw std::runtime_error("zabrakło pamięci"); }, "zabrakło pamięci"},
                      ThrownCase{"AnythingElse", [] { throw 42; }, "Nieoczekiwany błąd."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
