#!/bin/sh
echo "deploying web front end"
echo "deployed"
