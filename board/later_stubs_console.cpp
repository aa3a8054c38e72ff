// Placeholders for handlers whose drivers are not in this build yet: the interrupt handlers of
// the instrument and velocimeter ports. Each goes away when its driver defines it.

