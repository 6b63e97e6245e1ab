// libticalcs2 as the PC, with libticables2's GrayLink on the pseudo-terminal of
// marqil --calc --gray=pty: the library receives the calculator's memory, sends it a
// variable and fetches its screen, for the TI-85 and the TI-82, and what it gets is what
// the virtual calculator holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graypty.h"
#include "ticalcs/tipc.h"
#include "vcalc/vcalc.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string why(int err) {
  char *m = nullptr;
  if (ticalcs_error_get(err, &m) != 0 || !m) return "error " + std::to_string(err);
  std::string s = m;
  g_free(m);
  return s;
}

// Everything the calculator sends once its user presses SEND, received by the library.
std::vector<VarEntry> receiveall(tipc &pc, const graycalc &vc, FileContent *&fc) {
  fc = tifiles_content_create_regular(pc.calc->model);
  VarEntry *ve = nullptr;
  vc.presssend();
  int r = ticalcs_calc_recv_var_ns(pc.calc, MODE_NORMAL, fc, &ve);
  EXPECT_EQ(r, 0) << why(r);
  std::vector<VarEntry> v;
  for (unsigned i = 0; r == 0 && i < fc->num_entries; i++) v.push_back(*fc->entries[i]);
  return v;
}

struct modelcase {
  const char *opt;
  CalcModel model;
  int vcmodel;
  unsigned width, height;
  uint8_t progtype;
};
const modelcase models[] = {{"85", CALC_TI85, 85, 128, 64, 0x12}, {"82", CALC_TI82, 82, 96, 64, 0x05}};

TEST(TicalcsGrayLink, FetchesTheScreen) {
  for (const modelcase &m : models) {
    SCOPED_TRACE(m.opt);
    graycalc vc(m.opt);
    ASSERT_FALSE(vc.path.empty());
    // Twice, each time by a PC end of its own: the calculator outlives the first one.
    for (int pass = 0; pass < 2; pass++) {
      SCOPED_TRACE(pass);
      tipc pc(vc.path, m.model);
      ASSERT_EQ(pc.attached, 0);
      CalcScreenCoord sc{};
      sc.format = SCREEN_FULL;
      uint8_t *bitmap = nullptr;
      int r = ticalcs_calc_recv_screen(pc.calc, &sc, &bitmap);
      ASSERT_EQ(r, 0) << why(r);
      EXPECT_EQ(sc.width, m.width);
      EXPECT_EQ(sc.height, m.height);
      vcalc same(m.vcmodel); // the same demo screen
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(bytes(bitmap, bitmap + same.screen.size()), same.screen);
      g_free(bitmap);
    }
  }
}

TEST(TicalcsGrayLink, ReceivesTheCalculatorsVariables) {
  for (const modelcase &m : models) {
    SCOPED_TRACE(m.opt);
    graycalc vc(m.opt);
    ASSERT_FALSE(vc.path.empty());
    tipc pc(vc.path, m.model);
    ASSERT_EQ(pc.attached, 0);
    FileContent *fc = nullptr;
    std::vector<VarEntry> got = receiveall(pc, vc, fc);
    vcalc same(m.vcmodel);
    ASSERT_EQ(got.size(), same.vars.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].type, same.vars[i].type()) << i;
      EXPECT_EQ(bytes(got[i].data, got[i].data + got[i].size), same.vars[i].data) << i;
    }
    tifiles_content_delete_regular(fc);
  }
}

TEST(TicalcsGrayLink, SendsAVariableThatTheCalculatorThenSendsBack) {
  for (const modelcase &m : models) {
    SCOPED_TRACE(m.opt);
    graycalc vc(m.opt);
    ASSERT_FALSE(vc.path.empty());
    tipc pc(vc.path, m.model);
    ASSERT_EQ(pc.attached, 0);
    bytes d(120);
    for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<uint8_t>(i * 3 + 1);
    d[0] = static_cast<uint8_t>(d.size() - 2), d[1] = 0; // a program's own length word
    FileContent *out = tifiles_content_create_regular(m.model);
    VarEntry *e = tifiles_ve_create_alloc_data(static_cast<uint32_t>(d.size()));
    strcpy(e->name, "LIBPRG");
    e->type = m.progtype;
    e->size = static_cast<uint32_t>(d.size());
    memcpy(e->data, d.data(), d.size());
    tifiles_content_add_entry(out, e);
    int r = ticalcs_calc_send_var(pc.calc, MODE_NORMAL, out);
    EXPECT_EQ(r, 0) << why(r);
    tifiles_content_delete_regular(out);

    FileContent *fc = nullptr;
    std::vector<VarEntry> got = receiveall(pc, vc, fc);
    bool found = false;
    for (const VarEntry &v : got)
      if (std::string(v.name) == "LIBPRG") {
        found = true;
        EXPECT_EQ(v.type, m.progtype);
        EXPECT_EQ(bytes(v.data, v.data + v.size), d);
      }
    EXPECT_TRUE(found);
    tifiles_content_delete_regular(fc);
  }
}

} // namespace
