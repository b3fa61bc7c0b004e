#pragma once

// A serial driver's settings for the tests in which LineProbe acts as the driver.

#include <linux/serial.h>

#include <cstdint>
#include <sstream>
#include <string>

// A USB adapter's driver settings as TIOCGSERIAL gives them: every field its own value, so
// a field that does not go back as read shows.
inline serial_struct DriverSettingsWith(int flags)
{
    serial_struct settings{};
    settings.type = 4;
    settings.line = 1;
    settings.port = 0x3F8;
    settings.irq = 4;
    settings.flags = flags;
    settings.xmit_fifo_size = 16;
    settings.custom_divisor = 3;
    settings.baud_base = 24'000'000;
    settings.close_delay = 50;
    settings.io_type = 2;
    settings.hub6 = 6;
    settings.closing_wait = 3000;
    settings.closing_wait2 = 7;
    settings.iomem_base = reinterpret_cast<unsigned char*>(0x1000);
    settings.iomem_reg_shift = 2;
    settings.port_high = 9;
    return settings;
}

inline std::string Described(const serial_struct& s)
{
    std::ostringstream out;
    out << std::hex << "flags " << s.flags << std::dec << " type " << s.type << " line " << s.line << " port "
        << s.port << " irq " << s.irq << " fifo " << s.xmit_fifo_size << " divisor " << s.custom_divisor
        << " base " << s.baud_base << " close_delay " << s.close_delay << " io_type " << int{s.io_type} << " hub6 "
        << s.hub6 << " closing_wait " << s.closing_wait << "/" << s.closing_wait2 << " iomem "
        << reinterpret_cast<std::uintptr_t>(s.iomem_base) << "<<" << int{s.iomem_reg_shift} << " port_high "
        << s.port_high;
    return out.str();
}

inline constexpr int OtherDriverFlags = ASYNC_SKIP_TEST | ASYNC_SPD_HI;  // not the user's to change
