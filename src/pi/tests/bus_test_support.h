// What the bus and PWM tests share: a fault's text, an error's text, and the support level set
// to Pi 5 for the life of a scope.
#pragma once

#include "kernel/error.h"
#include "pi/gpio_ctrl.h"
#include "pi/pi_support.h"
#include "pi/pwm_periph.h"

#include <cstdlib>
#include <functional>
#include <string>

namespace orvek::pi::test {

inline std::string textOf(const Error& e) {
    return e ? e->text() : "ok";
}

inline std::string faultOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Fault& f) {
        return f.message();
    }
    return "ok";
}

// The level fixed from the override, as the start-up would; back to this machine's at the end.
class Pi5Level {
public:
    Pi5Level() {
        ::setenv("ORVEK_PI_SUPPORT", "pi5", 1);
        initPiSupport();
    }
    ~Pi5Level() {
        ::unsetenv("ORVEK_PI_SUPPORT");
        initPiSupport();
    }
    Pi5Level(const Pi5Level&) = delete;
    Pi5Level& operator=(const Pi5Level&) = delete;
};

// The board's first PWM peripheral.
inline PwmPeriph& pwm0() {
    return dynamic_cast<PwmPeriph&>(GpioCtrl::inst().periph(0));
}

} // namespace orvek::pi::test
