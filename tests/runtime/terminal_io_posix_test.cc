// The platform terminal on a real pseudo-terminal, through the run time's
// opening of the full-screen console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "runtime/console/console_opening.h"
#include "runtime/console/screen_model.h"

namespace vorlix {
namespace {

TEST(TerminalPty, TakesOverARealTerminalAndGivesItBack) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // A size set through the master is what the slave reports, so the model must get its 30 rows and
  // 100 columns by asking the terminal.
  struct winsize ws = {};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The terminal's answer to the cursor question, already waiting.
  ASSERT_EQ(write(master, "\x1b[5;7R", 6), 6);

  // The answer was written while the slave still had its old settings, so the opening must not
  // discard pending input when it switches them, or the reported position is lost.
  TerminalOpening opening = openTerminalDriver(slave, slave, "xterm");
  ASSERT_TRUE(opening.driver) << opening.failure;
  ScreenModel* model = opening.driver->screen();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->rows(), 30);
  EXPECT_EQ(model->cols(), 100);
  // The report counts from 1 and the model from 0, so 5;7 becomes row 4, column 6.
  EXPECT_EQ(model->cursorRow(), 4);
  EXPECT_EQ(model->cursorCol(), 6);
  struct termios raw {};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & ECHO);
  EXPECT_FALSE(raw.c_lflag & ICANON);
  EXPECT_TRUE(raw.c_lflag & ISIG);    // Ctrl+C stays the break signal, Ctrl+Z the stop
  EXPECT_TRUE(raw.c_lflag & NOFLSH);  // and neither throws away output on its way
  EXPECT_NE(raw.c_cc[VSUSP], _POSIX_VDISABLE);
  EXPECT_TRUE(raw.c_oflag & OPOST);

  // A key typed at the terminal.
  ASSERT_EQ(write(master, "r", 1), 1);
  EXPECT_EQ(opening.driver->readKey(2000), 'r');
  opening.driver->write("hi", 2);
  std::string shown;
  char buf[256];
  struct pollfd pfd = {master, POLLIN, 0};
  // Output can arrive in pieces, so it is gathered until "hi" is there; two seconds without data
  // end the loop, and a lost write fails the checks below instead of hanging.
  while (shown.find("hi") == std::string::npos && poll(&pfd, 1, 2000) > 0) {
    ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) break;
    shown.append(buf, static_cast<size_t>(got));
  }
  EXPECT_NE(shown.find("\x1b[6n"), std::string::npos);
  EXPECT_NE(shown.find("hi"), std::string::npos);
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);  // never a clear

  opening.driver->release();
  // Read after release() but before the driver is destroyed: giving the settings back is the work
  // of release(), not of the destructor.
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
  opening.driver.reset();
  close(slave);
  close(master);
}

TEST(TerminalPty, KeysFromAPipeWhileTheTerminalIsHeld) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  // The answer to the cursor question comes from the terminal, a key typed
  // there too; the keys come from the pipe.
  static const char kTyped[] = "x\x1b[3;9R";
  ASSERT_EQ(write(master, kTyped, sizeof kTyped - 1), static_cast<ssize_t>(sizeof kTyped - 1));
  TerminalOpening opening = openTerminalDriver(keys[0], slave, "xterm");
  ASSERT_TRUE(opening.driver) << opening.failure;
  // The x ahead of the answer is passed over, and 3;9 becomes row 2, column 8.
  EXPECT_EQ(opening.driver->screen()->cursorRow(), 2);
  EXPECT_EQ(opening.driver->screen()->cursorCol(), 8);
  struct termios raw {};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & ECHO);  // nothing typed there shows in the picture
  EXPECT_FALSE(raw.c_lflag & ICANON);
  ASSERT_EQ(write(keys[1], "d", 1), 1);
  // The key is the d from the pipe, not the x typed at the terminal earlier.
  EXPECT_EQ(opening.driver->readKey(-1), 'd');
  close(keys[1]);
  // Closing the write end gives the reader end of file, so even readKey(-1) returns, with 0, and
  // inputEnded() tells that no more keys will come.
  EXPECT_EQ(opening.driver->readKey(-1), 0);
  EXPECT_TRUE(opening.driver->inputEnded());
  opening.driver->release();
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  opening.driver.reset();
  close(keys[0]);
  close(slave);
  close(master);
}

TEST(TerminalPty, ATerminalThatCannotAddressTheCursorIsLeftToTheStreamDriver) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The cast gives all three entries one type, without which the braced list could not be deduced.
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    TerminalOpening opening = openTerminalDriver(slave, slave, term);
    EXPECT_FALSE(opening.driver) << (term ? term : "no TERM");
    // No driver with an empty failure means the terminal was passed over, not that opening it went
    // wrong.
    EXPECT_EQ(opening.failure, "");
  }
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  struct pollfd pfd = {master, POLLIN, 0};
  // The slave must still be open here: once it is closed, the hang-up alone can make poll return
  // nonzero.
  EXPECT_EQ(poll(&pfd, 1, 0), 0);  // not even the cursor question was sent
  close(slave);
  close(master);
}

// The input is a pipe, as in the test above where the driver does start, and the terminal name is
// the same, so it is the output descriptor that decides the refusal.
TEST(TerminalPty, OutputThatIsNoTerminalLeavesTheStreamDriverToIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalOpening opening = openTerminalDriver(fds[0], fds[1], "xterm");
  EXPECT_FALSE(opening.driver);
  EXPECT_EQ(opening.failure, "");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace vorlix
