#include "windows/auxiliary_windows.h"

#include "host/form1.h"
#include "windows/form3.h"
#include "windows/form5.h"
#include "windows/window_placement.h"

namespace tremolynx {

TAuxiliaryWindows::TAuxiliaryWindows(TForm1& form1, TForm4::Options updater)
    : Form3(std::make_unique<TForm3>()),
      Form4(std::make_unique<TForm4>(std::move(updater))),
      Form5(std::make_unique<TForm5>(form1)),
      FForm1(form1) {
  FForm1.ShowAbout = [this] { Form3->Execute(); };
  FForm1.ShowConfiguration = [this] { Form5->Execute(); };
  FForm1.OnInputActivity = [this] { Form5->InputActivity(); };
  FForm1.ShowUpdater = [this] { ShowWithoutWaiting(*Form4); };
}

TAuxiliaryWindows::~TAuxiliaryWindows() {
  FForm1.ShowAbout = nullptr;
  FForm1.ShowConfiguration = nullptr;
  FForm1.OnInputActivity = nullptr;
  FForm1.ShowUpdater = nullptr;
}

}  // namespace tremolynx
