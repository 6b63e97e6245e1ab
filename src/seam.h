// The one kind of seam between the program and what it asks of the system (the serial
// device, libticables2, the files a save makes, the owner of a cable file, the clock): an
// interface whose calls the program makes through the one installed, the real one unless a
// test installs another, and a scoped installer that a test holds while its fake is in use.
//
//   install         a function that installs an interface (nullptr: the real one) and
//                   returns the one before, one for each seam (setserialsys, setclock, ...)
//   seam<I, set>    installs a replacement while it lives; the one before comes back at its
//                   end, whatever way the test leaves
#pragma once

template <class I, I *(*install)(I *)> class seam {
public:
  explicit seam(I &with) : before(install(&with)) {}
  ~seam() { install(before); }
  seam(const seam &) = delete;
  seam &operator=(const seam &) = delete;
  // What was installed before this one (the real calls, unless another seam holds them).
  I &previous() const { return *before; }
  // The real calls, for a fake that passes some of them on.
  static I &real() {
    I *was = install(nullptr);
    I *r = install(was);
    return *r;
  }

private:
  I *before;
};
