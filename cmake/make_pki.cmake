# Makes the certificates, keys, trust lists and revocation lists that the
# certificate settings of the two default projects name, with the openssl
# command line:
#
#   cmake -DOPENSSL=<openssl> -DWORK=<scratch dir> -DSERVER_PROJECT=<dir>
#         -DCLIENT_PROJECT=<dir> -P make_pki.cmake
#
# Two self-signed RSA certificates: "server" (the server under test, and the
# forwarding server of a client test) and "client" (the tool as a client).
# The server's key also signs an empty revocation list, so that a store which
# checks revocation finds a list of the issuer of every certificate it trusts.
#
# SERVER_PROJECT/pki: own/client.der, own/client.pem, server/server.der,
#                     trusted/server.der, crl/revocation.crl
# CLIENT_PROJECT/pki: own/server.der, own/server.pem, trusted/server.der,
#                     crl/revocation.crl
#
# Private keys are readable by their owner only. Existing files are replaced.
cmake_minimum_required(VERSION 3.21)

foreach(variable IN ITEMS OPENSSL WORK SERVER_PROJECT CLIENT_PROJECT)
  if(NOT ${variable})
    message(FATAL_ERROR "make_pki.cmake: ${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run_openssl)
  execute_process(COMMAND "${OPENSSL}" ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed (${result}):\n${output}")
  endif()
endfunction()

function(make_certificate name common_name)
  run_openssl(req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=${common_name}/O=Kestrix Probolex"
              -addext "subjectAltName=URI:urn:localhost:Kestrix:Probolex:${name},DNS:localhost"
              -addext "basicConstraints=critical,CA:TRUE"
              -addext "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign,cRLSign"
              -addext "extendedKeyUsage=serverAuth,clientAuth"
              -keyout "${name}.pem" -out "${name}.crt")
  run_openssl(x509 -in "${name}.crt" -outform DER -out "${name}.der")
endfunction()

make_certificate(server "Kestrix Probolex Server")
make_certificate(client "Kestrix Probolex Client")

file(WRITE "${WORK}/index.txt" "")
file(WRITE "${WORK}/crlnumber" "01\n")
file(WRITE "${WORK}/ca.cnf"
     "[ ca ]\ndefault_ca = kx\n[ kx ]\ndatabase = ${WORK}/index.txt\ncrlnumber = ${WORK}/crlnumber\n"
     "default_md = sha256\ndefault_crl_days = 3650\n")
run_openssl(ca -gencrl -batch -config ca.cnf -keyfile server.pem -cert server.crt -out revocation.crl)

set(owner_only OWNER_READ OWNER_WRITE)
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
function(place source target_dir name permissions)
  file(MAKE_DIRECTORY "${target_dir}")
  file(REMOVE "${target_dir}/${name}")
  file(COPY_FILE "${WORK}/${source}" "${target_dir}/${name}")
  file(CHMOD "${target_dir}/${name}" FILE_PERMISSIONS ${${permissions}})
endfunction()

place(client.der "${SERVER_PROJECT}/pki/own" client.der readable)
place(client.pem "${SERVER_PROJECT}/pki/own" client.pem owner_only)
place(server.der "${SERVER_PROJECT}/pki/server" server.der readable)
place(server.der "${SERVER_PROJECT}/pki/trusted" server.der readable)
place(revocation.crl "${SERVER_PROJECT}/pki/crl" revocation.crl readable)

place(server.der "${CLIENT_PROJECT}/pki/own" server.der readable)
place(server.pem "${CLIENT_PROJECT}/pki/own" server.pem owner_only)
place(server.der "${CLIENT_PROJECT}/pki/trusted" server.der readable)
place(revocation.crl "${CLIENT_PROJECT}/pki/crl" revocation.crl readable)

# The scratch copies of the keys go with the rest of the scratch files.
file(REMOVE_RECURSE "${WORK}")
