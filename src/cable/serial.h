// The serial-device line backend: a Linux tty whose modem lines carry the link. DTR pulls
// or releases line D and reads back as DSR, RTS does the same for line R and reads back as
// CTS. The transmitter and receiver are never used.
//
//   serialsys          every system call the backend makes; tests install a fake one
//   setserialsys       installs a seam (nullptr: the real system calls); tests hold a
//                      serialseam instead
//   makeserialline     (line.h) opens --device, or the ttyS* whose I/O address is ioaddr
//   findserialdevice   the /dev path of the serial device at an I/O address, or ""
#pragma once
#include <string>
#include <termios.h>
#include <vector>

#include "cable/line.h"
#include "seam.h"

// The system calls of the serial backend. Each returns as its POSIX namesake does: -1 with
// errno set on failure.
struct serialsys {
  virtual ~serialsys() = default;
  virtual int open(const char *path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long req, void *arg) = 0;
  virtual int tcgetattr(int fd, termios *t) = 0;
  virtual int tcsetattr(int fd, const termios *t) = 0; // TCSANOW
  // The contents of a small file (a sysfs attribute); false with errno set on failure.
  virtual bool readfile(const std::string &path, std::string &out) = 0;
  // The names in a directory (without "." and ".."); empty when it cannot be read.
  virtual std::vector<std::string> listdir(const std::string &path) = 0;
  virtual void sleep(long ns) = 0;
};

serialsys *setserialsys(serialsys *s); // returns the previous seam
serialsys &currentserialsys();
using serialseam = seam<serialsys, setserialsys>;

// "/dev/ttyS0" for the serial device whose I/O base address is port, "" when there is none.
std::string findserialdevice(uint16_t port);
