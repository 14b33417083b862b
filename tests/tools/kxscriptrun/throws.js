print("before");
function fail() { KxNodeId().equals("not a node id"); }
fail();
print("never");
