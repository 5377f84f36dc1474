#pragma once

#include <QObject>
#include <QSize>

#include <functional>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;
namespace db {
class Session;
struct WaitState;
}

namespace widgets {

// Keeps a window alive while its session waits for the server: the window's events are
// handled meanwhile (it repaints, its timers run, the system sees it answer), but user input is
// refused with a beep, for a key typed into the middle of an action would act on a state the
// user has not seen. After half a second an indicator over the window names the server and
// offers "Prekliči"; it or Esc ends the wait as a lost reply.
class ServerWait : public QObject {
    Q_OBJECT
public:
    ServerWait(QWidget* window, db::Session& session);
    ~ServerWait() override;

    bool waiting() const { return active_; }
    // Ends the wait going on now.
    void cancel();
    // Ends the wait going on now and every later one at once, until stopCancelling.
    void cancelAll() { sticky_ = true; }
    void stopCancelling() { sticky_ = false; }
    bool cancellingAll() const { return sticky_; }

    static constexpr int aliveAfterMs = 100;   // events are handled from here on
    static constexpr int indicatorAfterMs = 500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keepWaiting(const db::WaitState& wait);
    void ended();
    void place();
    bool onIndicator(QObject* watched, QEvent* event) const;

    QWidget* window_;
    db::Session& session_;
    std::function<void(bool)> busyBefore_;
    QFrame* indicator_ = nullptr;
    QBoxLayout* layout_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool active_ = false;
    bool cancelled_ = false;
    bool sticky_ = false;
    bool pressedOnIndicator_ = false;
    QSize placedFor_; // the window's size when the indicator was centred
};

} // namespace widgets
