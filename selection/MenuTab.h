#pragma once
// A menu tab as the shape selector sees it: the selector clicks one after a selection and keeps
// the keys while the focus rests on its own. The tab bar's tabs are these, so that selection/
// needs nothing from menus/, which builds on it.

#include "platform/core/Component.h"

namespace game {

class MenuTab : public qf::Component {
 public:
  virtual void OnClick() = 0;
  // Whether this is the tab of the shape selector's screen.
  virtual bool OpensSelector() const = 0;
};

}  // namespace game
