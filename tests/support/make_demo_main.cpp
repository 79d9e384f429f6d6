// ans_make_demo DIR: a demo door directory for a local caller, John Smith (user 2),
// whose mailbox directory holds two packets while his record still says vacation mail
// is off, so anssync and the door both have something to show.
#include <cstdio>

#include "support/fixture.h"

int main(int argc, char** argv) {
  // "--help" is no directory to fill with a demo.
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: ans_make_demo DIR\n");
    return 2;
  }
  fixture::DoorDir dir(argv[1]);
  dir.WriteUsers({{"Mary Jones", 1, 1, 'Z'},
                  {"John Smith", 0, 1, 'z'},
                  {"Ann Other", 0, 0, 0},
                  {"Peter  Two Spaces", 1, 1, 'X'}});
  dir.MakeMailbox(1);
  dir.MakeMailbox(2, {{"PKT.SU1", 2048}, {"PKT.MO2", 4096}});
  dir.MakeMailbox(4, {{"PKT.TU3", 512}});
  dir.WriteAnswerCfg(fixture::DefaultAnswerCfg());
  dir.WriteDorinfo(fixture::Dorinfo{});
  dir.WriteExitInfo(fixture::ExitInfo{{0x81, 0x01, 0x00, 0xFF}, 24});
  dir.WriteFile("answer.hlp",
                "\x0B[1EWhat is vacation mail?\x0B[07\r\n"
                "\r\n"
                "While you are away, the mail system keeps packing your mail and parks\r\n"
                "the packets in your mailbox. When you call again, choose [3] to take\r\n"
                "them all home in one batch.\r\n");
  std::printf("demo door directory: %s\n", dir.path().c_str());
  return 0;
}
