#include "windows/auxiliary_windows.h"

#include "host/form1.h"
#include "windows/form3.h"
#include "windows/form5.h"

namespace tremolynx {

TAuxiliaryWindows::TAuxiliaryWindows(TForm1& form1)
    : Form3(std::make_unique<TForm3>()), Form5(std::make_unique<TForm5>(form1)), FForm1(form1) {
  FForm1.ShowAbout = [this] { Form3->Execute(); };
  FForm1.ShowConfiguration = [this] { Form5->Execute(); };
  FForm1.OnInputActivity = [this] { Form5->InputActivity(); };
}

TAuxiliaryWindows::~TAuxiliaryWindows() {
  FForm1.ShowAbout = nullptr;
  FForm1.ShowConfiguration = nullptr;
  FForm1.OnInputActivity = nullptr;
}

}  // namespace tremolynx
