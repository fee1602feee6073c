// The module itself: its exports come from the engine's export layer, linked in whole.
