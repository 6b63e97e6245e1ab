// A two-wire cable between processes: a small file that every process opening the same path
// maps shared. Each end holds its own pulls on lines D and R; a line reads low while either
// end pulls it, and each end sees the changes of line D as its own delta-DSR bit.
//
// The file (all words 32-bit, in the machine's byte order, every access atomic):
//
//   offset  0  magic    0x4243514D (the bytes "MQCB" on a little-endian machine)
//           4  version  2
//           8  lines    bits 0-1 the pulls of end 0, bits 2-3 the pulls of end 1 (in each
//                       pair bit 0 pulls line D, bit 1 pulls line R); bits 8-31 count the
//                       changes of line D's level (modulo 2^24). Changed only by
//                       compare-exchange, so the count follows every change of the pulls.
//          12  seq      the wake counter, the futex word every wait sleeps on: incremented
//                       after a change of lines or a step of one end while the other end
//                       sleeps for it, and when an end joins or leaves.
//          16  wants    of end 0, then (20) of end 1: what the end sleeps for (see below)
//          64  end 0    pid (0: free), steps, joins, then unused words (64 bytes)
//         128  end 1    the same
//   the file is 192 bytes long. Everything a transfer writes and reads at each phase of a
//   bit (lines, and the wants that say whether a change must wake the other end) is in the
//   first 64 bytes; an end's steps are in its own 64 bytes, which the other end reads only
//   where it waits for them.
//
// A file of 192 zero bytes is a new cable: the first end to come writes the magic and the
// version. An end joins by adding 1 to a slot's `joins` and then changing its pid from 0 to
// its own with a compare-exchange (end 0 first); a slot whose pid names a process that no
// longer exists, or that is no process id at all (outside 1..pid_max, never passed to kill),
// is taken over the same way, and its pulls are cleared. An end leaves by clearing its pulls
// and its pid. The pid and the join count together tell the other end that another end came,
// even one with the pid of the end before it.
//
// A pull that was there before an end joined is no bit for it: the PC end reads a pull of the
// far end's that it finds as it joins as released, until that pull changes or the far end has
// looked at the lines twice since (and so has seen the new end).
//
// The file is trusted only when it is this user's own: an end that finds none makes it with
// mode 0600 under a name of its own and links it to the path, so it never appears shorter
// than a cable; one that is there is refused (with the reason) when it is a symbolic link
// (never followed), not a regular file, another user's, or writable by its group or by
// others. Nothing is written to a file before it is known to be a cable: 192 bytes, with
// the magic or all zeros.
//
// A file cut short under a running end (its pages gone: an access would raise SIGBUS) loses
// the cable: the end's mapping is replaced with private memory, by the SIGBUS handler that
// the cable installs for faults inside its mappings or when a check of the file's size finds
// it short, and from then on the lines read idle, as on an unplugged cable.
//
// An end counts a step each time it looks at the lines (look), just before it reads them; the
// PC end (cableline) only when a read finds nothing new, so that the reads of a transfer
// write nothing the far end reads (glance, step). While it sleeps on seq, its `wants`
// word says what for: WANT_CHANGE (wake me when lines changes), WANT_STEP (and at each of
// the other end's steps), WANT_BUSY (I am waiting for your steps: do not sleep yourself).
// After changing lines while the other end wants changes or steps, or after a step while it
// wants steps, an end increments seq and wakes the futex; a change that nobody sleeps for
// writes lines alone. So a sleeper sets its wants first, and then sleeps only if neither seq
// nor lines has moved from what it saw.
//
// Across processes nothing runs in lock-step, so an end waits for the other to look at the
// lines where the bit handshake needs it (each wait bounded, none spinning for long):
// - an end that pulls a line while nobody pulls (a bit offered) just after it acknowledged a
//   bit of the other end (the direction turns) first lets the other end read the idle lines
//   three times since its own last change (four of its steps, since a step is counted just
//   before its read): a sender waiting for the idle link (two agreeing reads) always sees it
//   before it turns to receive;
// - a read of the PC end's of lines it knows already (read twice, a whole sample, or made by
//   its own pull) waits for the far end's news: a change, or a look since its own step
//   (cableline). The far end's answer is then the first read of the next sample, and a far
//   end that is slow to release cannot make a run of zero samples: a stuck-low break comes
//   only from a cable that stays stuck.
//
//   cablefile::open   joins the cable at a path; the destructor releases the pulls and leaves
//   setpulls/look     this end's pulls, and the lines word as this end sees it (a step)
//   waitchange        sleeps until seq or lines moves (or a time passes, or a signal comes)
//   lost              the cable's file was cut short: the lines read idle from now on
//   cableline         the linedev of the PC end (makecableline in line.h)
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cable/line.h"
#include "seam.h"

enum : uint32_t {
  CABLE_MAGIC = 0x4243514D,
  CABLE_VERSION = 2,
  CABLE_SIZE = 192,
};
// Pull bits of one end, and the lines word's fields.
enum : uint32_t {
  CABLE_D = 1, // pulls line D
  CABLE_R = 2, // pulls line R
  CABLE_DCOUNT_SHIFT = 8,
};
// What a sleeping end wants to be woken for.
enum : uint32_t { WANT_CHANGE = 1, WANT_STEP = 2, WANT_BUSY = 4 };

struct cableslot {
  uint32_t pid, steps, joins, pad[13];
};
struct cablelayout {
  uint32_t magic, version, lines, seq, wants[2], pad[10];
  cableslot end[2];
};
static_assert(sizeof(cablelayout) == CABLE_SIZE);

// How long an end waits for the other before it goes on without it.
struct cabletiming {
  int offerms = 500;  // a bit offered waits this long at most for the far end's looks
  int haltms = 3000;  // a far end that has not looked for this long has halted
  int idlems = 40;    // the longest sleep of idlewait (a change of the lines ends it first)
  int stillms = 1;    // the longest sleep of stillwait, inside an exchange
};

struct busguard; // a mapping the SIGBUS handler looks after

// The user a cable file must belong to: this process's effective user, unless a test
// installs another (root passes every permission check itself).
struct cableowner {
  virtual ~cableowner() = default;
  virtual uid_t uid() = 0;
};
cableowner *setcableowner(cableowner *o); // nullptr: geteuid; returns the one before
using cableownerseam = seam<cableowner, setcableowner>;

// Whether open makes a file where there is none.
enum cablemaking { MAKE_IF_NONE, ONLY_EXISTING };
// What is at a cable's path now, seen from an end that has the cable open.
enum cablepath { PATH_SAME, PATH_NONE, PATH_OTHER };
// Who holds the far slot: its pid and its join count (see farid).
using farid_t = uint64_t;
constexpr farid_t ANYFAR = ~farid_t{0};

// One end of the cable.
class cablefile {
public:
  // Joins the cable at path, creating the file if there is none. nullptr and a message in
  // err when the file is not a cable, is not to be trusted, or both ends are taken by
  // running processes.
  static std::unique_ptr<cablefile> open(const std::string &path, std::string &err,
                                         cabletiming t = {}, cablemaking making = MAKE_IF_NONE);
  ~cablefile();
  cablefile(const cablefile &) = delete;
  cablefile &operator=(const cablefile &) = delete;

  int slot() const { return me; }
  const cabletiming &timing() const { return tm; }
  // Sets this end's pulls (CABLE_D | CABLE_R); true when the lines word changed. With onlyfor
  // (a farid), a line newly pulled is pulled only while that far end still holds the far
  // slot: a bit meant for one end is never offered to an empty cable or to the next end.
  bool setpulls(uint32_t pulls, farid_t onlyfor = ANYFAR);
  uint32_t pulls() const { return mine; }
  // The wait that setpulls makes before a bit offered just after the direction turned,
  // without the pull: afterwards a look at the lines tells whether the far end began first.
  void awaitturn();
  // One step: counts it, wakes the other end if it wants steps, and returns lines;
  // seqseen (if given) gets seq as it was just before lines was read.
  uint32_t look(uint32_t *seqseen = nullptr);
  // A look that counts no step (it writes nothing the other end reads): lines, and seq just
  // before it in seqseen.
  uint32_t glance(uint32_t &seqseen);
  // A step without a look: counts it and wakes the other end if it wants steps; seqseen (seq
  // as this end last saw it) follows this end's own wake.
  void step(uint32_t &seqseen);
  uint32_t peeklines() const; // the lines word, without counting a step
  uint32_t farsteps() const;  // the other end's step count
  uint32_t farwants() const;
  bool farpresent() const;    // a process holds the other slot
  uint32_t farpid() const;    // the pid in the other slot (0: free)
  farid_t farid() const;      // that pid and the slot's join count: changes when another end comes
  // Whether path still names this cable's file.
  cablepath at(const std::string &path) const;
  uint32_t seq() const;
  // Sleeps until seq differs from seen or lines from the lines word sawlines (both as the
  // caller last read them), or ms milliseconds have passed, or a signal comes; want says
  // what may wake us (WANT_ bits).
  void waitchange(uint32_t seen, uint32_t sawlines, uint32_t want, int ms);
  // Waits until the far end's step count differs from since, or the pulls in lines change,
  // or ms have passed. With LOOK_WHILE it looks at the lines meanwhile (a far end that waits
  // for our steps goes on); with FAR_BUSY the far end is asked not to sleep meanwhile.
  // True when the far end stepped or the pulls changed.
  enum waitflags { PLAIN = 0, LOOK_WHILE = 1, FAR_BUSY = 2 };
  bool waitfar(uint32_t since, uint32_t lines, int ms, int flags);
  void bump();     // seq forward and a wake, if the other end sleeps for a change
  void announce(); // seq forward and a wake, whatever the other end waits for (a join, a leave)
  // Frees the other slot if its process has ended (its pulls go with it). True if freed.
  bool reclaimfar();
  // The file was cut short under this end: the cable is gone, the lines read idle.
  bool lost() const;

  // The levels the lines word gives.
  static bool dhigh(uint32_t lines) { return (lines & (CABLE_D | CABLE_D << 2)) == 0; }
  static bool rhigh(uint32_t lines) { return (lines & (CABLE_R | CABLE_R << 2)) == 0; }
  static uint32_t dcount(uint32_t lines) { return lines >> CABLE_DCOUNT_SHIFT; }
  static uint32_t pullbits(uint32_t lines) { return lines & 0xF; }

private:
  cablefile() = default;
  // The phases of open, in order; each gives the message of its failure, or "".
  std::string openfile(const std::string &path, cablemaking making);
  std::string mapfile(const std::string &path);
  std::string initialize(const std::string &path);
  std::string join(const std::string &path);
  void leave();
  void offerwait();        // see setpulls
  void stepped(uint32_t &seqseen); // the wake after a step (see step)
  void checksize();        // the file cut short: let go of it before an access faults
  uint32_t linesword() const;
  cablelayout *map = nullptr;
  busguard *guard = nullptr;        // this mapping's entry for the SIGBUS handler
  int fd = -1;
  dev_t dev = 0;                    // the file's identity, for at()
  ino_t ino = 0;
  int me = -1;
  unsigned looks = 0;               // counts the looks between two checks of the size
  mutable bool gone = false;        // the loss is known here
  mutable uint32_t seenlines = 0;   // the lines word as last read from the file
  mutable uint32_t idlelines = 0;   // what the lines read once the cable is lost
  uint32_t mine = 0;
  uint32_t farmark = 0; // the far end's steps at our last change (or later: see setpulls)
  bool markdue = false; // farmark is to be read when a wait needs it
  bool turned = true;   // our last pull acknowledged the far end's bit (or there was none)
  cabletiming tm;
};

// The PC end: the modem-control register sets this end's pulls, the modem-status register
// reads the lines (see above for the reads that wait).
class cableline : public linedev {
public:
  explicit cableline(std::unique_ptr<cablefile> c);
  ~cableline() override;
  void setmcr(uint8_t v) override;
  uint8_t getmsr() override;
  void idlewait() override;
  void stillwait() override;
  void turnwait() override;
  bool farreads(unsigned long &n) override;
  cablefile &cable() { return *cf; }

private:
  uint8_t msr(uint32_t lines);
  uint32_t read();
  uint32_t awaitnews(uint32_t lines);
  bool checkalive();
  uint32_t unseen(uint32_t lines);
  std::unique_ptr<cablefile> cf;
  uint32_t lastdcount = 0;
  uint32_t known = 0;     // the lines as this end knows them: as read, or as its own pull made them
  unsigned knownreads = 0; // reads that returned them (2: a sample of them is complete)
  bool halted = false;    // the far end took no step for haltms: reads wait for it no more ...
  uint32_t haltfar = 0;   // ... until its steps move from these
  long stillfrom = 0;     // since when the far end has been seen to take no step (from checkfar)
  bool answerdue = false; // our own pull changed the lines since the last wait for news
  bool resting = false;   // in an idle wait's sleeps: a read is one look, and waits for nothing
  uint32_t seqseen = 0;  // seq just before the last read
  uint32_t lineseen = 0; // and the lines word that read found
  bool toldlost = false; // the loss of the cable has been reported
  enum { CHECKMS = 50, QUIETSPINS = 256, WAITMS = 100 };
  long checkms = 0;      // when the far end's process was last looked for
  uint32_t checkfar = 0; // its steps then
  bool joining = false;  // the far end's pulls from before the join read as released
  uint32_t joinpulls = 0, joindcount = 0; // its pulls and line D's count then
  farid_t joinfar = 0;   // and who it was
  uint32_t joinsteps = 0; // and its steps
};
