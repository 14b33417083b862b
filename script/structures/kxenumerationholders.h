// The enumeration holders that type the enumeration-valued properties of the
// structure wrappers. Each only declares one enumeration of the standard in
// its meta-object; Q_ENUMS (not Q_ENUM) keeps the enumeration out of the
// meta-type system, so the properties reach scripts as numbers and any
// 32-bit value is stored unchanged (a fixed underlying type makes every
// int a valid value of the enumeration).
//
// The generated structure wrappers include this header for their holders;
// once the script constants generate the holders, it includes theirs instead.
#pragma once

#include <QtCore/QObject>

class KxDiagnosticsMask {
    Q_GADGET
public:
    enum DiagnosticsMask : int {
        ServiceSymbolicId = 1,
        ServiceLocalizedText = 2,
        ServiceAdditionalInfo = 4,
        ServiceInnerStatusCode = 8,
        ServiceInnerDiagnostics = 16,
        ServiceSymbolicIdAndText = 3,
        ServiceNoInnerStatus = 15,
        ServiceAll = 31,
        OperationSymbolicId = 32,
        OperationLocalizedText = 64,
        OperationAdditionalInfo = 128,
        OperationInnerStatusCode = 256,
        OperationInnerDiagnostics = 512,
        OperationSymbolicIdAndText = 96,
        OperationNoInnerStatus = 224,
        OperationAll = 992,
        SymbolicId = 33,
        LocalizedText = 66,
        AdditionalInfo = 132,
        InnerStatusCode = 264,
        InnerDiagnostics = 528,
        SymbolicIdAndText = 99,
        NoInnerStatus = 239,
        All = 1023
    };
    Q_ENUMS(DiagnosticsMask)
};

class KxServerState {
    Q_GADGET
public:
    enum ServerState : int {
        Running = 0,
        Failed = 1,
        NoConfiguration = 2,
        Suspended = 3,
        Shutdown = 4,
        Test = 5,
        CommunicationFault = 6,
        Unknown = 7
    };
    Q_ENUMS(ServerState)
};

class KxMessageSecurityMode {
    Q_GADGET
public:
    enum MessageSecurityMode : int { Invalid = 0, None = 1, Sign = 2, SignAndEncrypt = 3 };
    Q_ENUMS(MessageSecurityMode)
};

class KxApplicationType {
    Q_GADGET
public:
    enum ApplicationType : int { Server = 0, Client = 1, ClientAndServer = 2, DiscoveryServer = 3 };
    Q_ENUMS(ApplicationType)
};

class KxUserTokenType {
    Q_GADGET
public:
    enum UserTokenType : int { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };
    Q_ENUMS(UserTokenType)
};

class KxSecurityTokenRequestType {
    Q_GADGET
public:
    enum SecurityTokenRequestType : int { Issue = 0, Renew = 1 };
    Q_ENUMS(SecurityTokenRequestType)
};
