#pragma once

#include <QString>
#include <optional>

#include "CodePage.h"
#include "RoomListener.h"
#include "WebRoom.h"
#include "WebServer.h"
#include "WebSettings.h"

class IWebHistory;
class THostSide;

// The room opened to browsers: the people who join from the page are remote participants
// of the room (listed, announced, in every roster, their lines relayed, logged and carried
// over the IRC link), and every event of the room goes to the pages. The room's bytes are
// converted from and to its code page here; what the code page cannot hold in a line
// becomes its replacement mark, and a name it cannot hold exactly is refused, so that a
// person is listed under the name they typed and two names never become one.
class TWebBridge : private IWebRoom, private IRoomListener {
 public:
  // room and codePage (and history, which may be null) outlive the bridge, which listens
  // to the room from now on.
  TWebBridge(THostSide& room, const TCodePage& codePage, const TWebSettings& settings,
             IWebHistory* history = nullptr);
  ~TWebBridge();
  TWebBridge(const TWebBridge&) = delete;
  TWebBridge& operator=(const TWebBridge&) = delete;

  // Serves the page; the system's reason when its port cannot be used.
  std::optional<QString> Start();
  // The end of the program: stops listening to the room and closes every page, without
  // announcing the browser people's departures (the window's exit announces nobody's).
  void Finish();

  const TWebServer& Server() const { return server_; }

 private:
  QString NameRefusal(const QString& name) const override;
  quint64 Enter(const QString& name) override;
  void Leave(quint64 participant) override;
  void Say(quint64 participant, const QString& name, const QString& text, bool action) override;
  QStringList People() const override;
  quint64 NextSequence() const override;

  void RoomEvent(const TRoomEvent& event) override;

  THostSide& room_;
  TCodePage codePage_;
  TWebServer server_;
  bool listening_ = true;
};
