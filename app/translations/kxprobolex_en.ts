<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QzibMainWindow</name>
    <message>
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
</context>
</TS>
