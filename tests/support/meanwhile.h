#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <thread>

// Runs `work` on a thread of its own once `ready` holds: the window's thread is inside the
// request meanwhile and cannot run the test's code.
class Meanwhile {
public:
    Meanwhile(std::function<bool()> ready, std::function<void()> work)
        : thread_([ready = std::move(ready), work = std::move(work)] {
              QElapsedTimer clock;
              clock.start();
              while (!ready()) {
                  if (clock.elapsed() > 60000)
                      qFatal("the fault was never reached");
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              work();
          })
    {
    }
    ~Meanwhile() { thread_.join(); }

private:
    std::thread thread_;
};

