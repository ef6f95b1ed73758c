# Kelvane's releases, newest first: a version, its date (YYYY-MM-DD) and what it brings, one
# item per string. The newest is the version that project() declares. The packages' changelogs
# and the metainfo's <releases> are made from this list (cmake/Releases.cmake); add an entry
# here for every release.
kelvane_release(0.13 2026-12-20
  "First release."
  "Kelvane, the chat window: one participant hosts the conversation on TCP port 5100, the others join it by the host's address or name, and the log can be saved to a file."
  "kelvane-host, the host without a window, for an always-on machine: a systemd service that can also link its room to an IRC channel."
  "Messages are paced by time and by acknowledgement, so that none is lost or merged on a lossy network, and arrivals are paced per address."
)
