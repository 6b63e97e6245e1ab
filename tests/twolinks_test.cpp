// Two transfers at once in one process, each on a cable of its own with a link of its own: a
// receive of the calculator's group, a receive of its backup or a send of a group file, beside
// another one on the other cable, the TI-82 beside the TI-85 too. Each comes out exact (its
// records are what its own calculator holds, or what it sent arrived), and what each link
// holds (its buffer, model, report, trace) is its own.
#include <gtest/gtest.h>

#include <exception>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cable/peer.h"
#include "cable/simcable.h"
#include "cable/twowire.h"
#include "data/groupfile.h"
#include "link/link.h"
#include "options.h"
#include "records.h"
#include "testutil.h"
#include "vcalc/vcalc.h"

namespace {

using recs::bytes;

// One end's work: what it does, on which model.
struct job {
  enum kind { RECV, BACKUP, SEND } what;
  int model; // 85 or 82
};

std::string nameof(const job &j) {
  const char *w = j.what == job::RECV ? "receive" : j.what == job::BACKUP ? "backup" : "send";
  return std::string(w) + " TI-" + std::to_string(j.model);
}

// The data of the records of b that carry some (variable headers and data packets), in order.
std::vector<bytes> chunksof(const recbuf &b) {
  std::vector<bytes> v;
  for (uint32_t off = 0; off < b.limit(); off = b.next(off)) {
    recview r = b.view(off);
    if (r.cmd() != C_VAR && r.cmd() != C_DATA) continue;
    bytes d;
    for (size_t i = 0; i < r.len(); i++) d.push_back(r.data(i));
    v.push_back(d);
  }
  return v;
}

// What the calculator sends when its user presses SEND: each variable's header and data, or
// its backup's header and three parts.
std::vector<bytes> memoryof(const vcalc &c) {
  std::vector<bytes> v;
  for (const vvar &x : c.vars) v.push_back(x.hdr), v.push_back(x.data);
  return v;
}
std::vector<bytes> backupof(const vcalc &c) {
  vbackup b = c.hasbackup ? c.backup : c.makebackup();
  return {b.hdr, b.part[0], b.part[1], b.part[2]};
}

// The variable a send carries: a real named R (TI-85) or B (TI-82), which the demo memory
// does not hold.
struct sentvar {
  bytes name, hdr, data;
};
sentvar tosend(int model) {
  if (model == 85) {
    bytes pi = {0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98};
    return {{'R'}, recs::varpayload(0x85, 10, 0x00, "R"), pi};
  }
  bytes pi = {0x00, 0x80, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98};
  return {{'B'}, recs::varpayload(0x82, 9, 0x00, "B"), pi};
}

// The trace a link says, kept apart for each link.
struct trace : linkobserver {
  std::string all;
  void said(const std::string &t) override { all += t; }
};

// One end: its link, what it heard, and what came out of its rounds.
struct side {
  job j;
  tilink L;
  trace heard;
  recvreport got;          // the last receive's report
  sendresult sent;         // the last send's result
  std::vector<std::string> wrong; // what did not come out exact, round by round
  int rounds = 0;          // rounds done

  explicit side(job jb) : j(jb) { L.observer = &heard; }

  // A fresh virtual calculator of the model on a fresh simulated cable, owned by the link.
  void plug() {
    options o;
    o.sim = j.model;
    o.simbackup = j.what == job::BACKUP;
    std::string err;
    std::unique_ptr<peer> p = makepeer(o, err);
    if (!p) throw std::runtime_error("no calculator: " + err);
    L.settransport(std::make_unique<twowire>(std::make_unique<simcable>(std::move(p))));
    L.release();
  }

  void round() {
    plug();
    vcalc &c = *simcalc(L);
    std::string at = "round " + std::to_string(rounds + 1) + ": ";
    if (j.what == job::SEND) {
      sentvar v = tosend(j.model);
      uint8_t id = j.model == 85 ? 0x85 : 0x82;
      bytes file = recs::groupfile(id, std::string(v.name.begin(), v.name.end()), 0x00, v.data);
      groupread g = readgroup(file.data(), file.size(), "r.grp", HSIZE);
      if (g.how != groupread::READ) wrong.push_back(at + "the file was refused: " + g.message);
      sent = L.sendgroup(g);
      if (sent.how != sendresult::SENT) wrong.push_back(at + "the send ended " + std::to_string(sent.how));
      const vvar *x = c.find(v.name);
      if (!x) wrong.push_back(at + "the variable did not arrive");
      else if (x->data != v.data || x->hdr != v.hdr) wrong.push_back(at + "the variable arrived changed");
      if (chunksof(L.records()) != std::vector<bytes>{v.hdr, v.data})
        wrong.push_back(at + "the chain sent is not the file's");
    } else {
      got = L.recv(0);
      if (got.how != recvreport::DONE) wrong.push_back(at + "the receive ended: " + got.why);
      if (got.toobig || got.badsums || got.resent || got.strays) wrong.push_back(at + "the receive met damage");
      std::vector<bytes> want = j.what == job::RECV ? memoryof(c) : backupof(c);
      if (chunksof(L.records()) != want) wrong.push_back(at + "the records are not what the calculator holds");
    }
    uint8_t pcid = j.model == 85 ? 5 : 2;
    if (L.ctype != pcid) wrong.push_back(at + "the link's model is " + std::to_string(L.ctype));
    rounds++;
  }

  // The rounds, begun once both ends are ready; an exception is one more thing that went wrong.
  void run(int n, std::latch &go) {
    go.arrive_and_wait();
    try {
      for (int i = 0; i < n; i++) round();
    } catch (std::exception &e) {
      wrong.push_back(std::string("threw ") + e.what());
    } catch (linebreak &b) {
      wrong.push_back("a break of kind " + std::to_string(b.kind));
    } catch (fargaveup &) {
      wrong.push_back("the calculator gave up");
    } catch (...) {
      wrong.push_back("threw");
    }
  }
};

// Runs both jobs at once, each on its own thread, cable, calculator and link, and checks each
// end alone: its rounds came out exact, and what its link holds afterwards is its own.
void together(const job &a, const job &b) {
  SCOPED_TRACE(nameof(a) + " beside " + nameof(b));
  const int n = 20; // rounds on each side, so that the two overlap for most of their time
  side ea(a), eb(b);
  std::latch go(2);
  std::thread ta([&] { ea.run(n, go); });
  std::thread tb([&] { eb.run(n, go); });
  ta.join();
  tb.join();
  for (side *e : {&ea, &eb}) {
    SCOPED_TRACE(nameof(e->j));
    EXPECT_EQ(e->rounds, n);
    EXPECT_EQ(e->wrong, std::vector<std::string>{});
    // What the link holds now is the last round's, of its own calculator and model.
    vcalc *c = simcalc(e->L);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->model, e->j.model);
    uint8_t pcid = e->j.model == 85 ? 5 : 2;
    EXPECT_EQ(e->L.ctype, pcid);
    std::vector<bytes> want;
    if (e->j.what == job::SEND) {
      sentvar v = tosend(e->j.model);
      want = {v.hdr, v.data};
      EXPECT_EQ(e->sent.how, sendresult::SENT);
      EXPECT_EQ(e->sent.vars, 1);
      EXPECT_FALSE(e->sent.backup);
    } else {
      want = e->j.what == job::RECV ? memoryof(*c) : backupof(*c);
      EXPECT_EQ(e->got.how, recvreport::DONE) << e->got.why;
      EXPECT_FALSE(e->got.toobig);
      EXPECT_TRUE(e->got.leftout.empty());
    }
    EXPECT_EQ(chunksof(e->L.records()), want);
    // Its trace is its own: every acknowledge it sent went under its own model's id.
    char own[8], other[8];
    snprintf(own, sizeof own, "<%2x%2x>", pcid, C_ACK);
    snprintf(other, sizeof other, "<%2x%2x>", pcid == 5 ? 2 : 5, C_ACK);
    EXPECT_NE(e->heard.all.find(own), std::string::npos) << e->heard.all.substr(0, 400);
    EXPECT_EQ(e->heard.all.find(other), std::string::npos) << e->heard.all.substr(0, 400);
  }
  // The two links never shared a buffer or a transport.
  EXPECT_NE(&ea.L.transport(), &eb.L.transport());
  EXPECT_NE(ea.L.h, eb.L.h);
}

TEST(TwoLinks, TwoTransfersAtOnceOnTwoCablesComeOutExact) {
  const job pairs[][2] = {
      {{job::RECV, 85}, {job::SEND, 85}},
      {{job::RECV, 85}, {job::BACKUP, 85}},
      {{job::RECV, 85}, {job::RECV, 85}},
  };
  for (const auto &p : pairs) together(p[0], p[1]);
}

TEST(TwoLinks, ATI82AndATI85AtOnceKeepTheirOwnModels) {
  const job pairs[][2] = {
      {{job::RECV, 82}, {job::RECV, 85}},
      {{job::SEND, 82}, {job::BACKUP, 85}},
      {{job::BACKUP, 82}, {job::SEND, 85}},
  };
  for (const auto &p : pairs) together(p[0], p[1]);
}

} // namespace
